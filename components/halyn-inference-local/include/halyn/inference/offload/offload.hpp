// Where local generation may run in worker processes. The offload itself is
// registered by the host; the local-side services work completes this module.
#pragma once

namespace halyn_inference::offload {

// True when this process is an inference offload worker: `HALYN_INFERENCE_WORKER`
// is present in the environment, with any value (empty included).
bool is_offload_worker();

}  // namespace halyn_inference::offload
