#include "halyn/inference/offload/offload.hpp"

#include "halyn/core/env.hpp"

namespace halyn_inference::offload {

bool is_offload_worker() { return halyn_core::env_is_set("HALYN_INFERENCE_WORKER"); }

}  // namespace halyn_inference::offload
