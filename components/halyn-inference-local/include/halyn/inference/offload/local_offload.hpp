// The host's offload of local generation to worker processes.
//
// A host that runs local models in worker processes registers one
// `LocalGenerationOffload`; the local pipeline finds it with
// `current_local_offload()` and hands it the request together with the
// admission the worker must honour. Inside a worker process
// (`is_offload_worker()`) there is never an offload, so a worker generates
// in process instead of offloading again, and the host alone writes the
// engine's outcome files.
//
// The worker's result is the engine's result record, held by pointer.
//
// Thread-safety: the slot may be read, registered and cleared from any
// thread at once; an implementation must allow concurrent calls.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/error.hpp"
#include "halyn/inference/admission/local_admission.hpp"
#include "halyn/inference/engine/inference_result.hpp"
#include "halyn/inference/error.hpp"
#include "halyn/inference/tasks/generate_request.hpp"

namespace halyn_inference::offload {

// True when this process is an inference offload worker: `HALYN_INFERENCE_WORKER`
// is present in the environment, with any value (empty included).
bool is_offload_worker();

struct LocalOffloadResult {
  // The worker's result.
  std::shared_ptr<const InferenceResult> result;
  // The model id the worker acknowledges having served.
  std::string served_model;
  // Bytes of weights the worker holds for the served model.
  std::uint64_t weights_bytes = 0;
  // True when the worker manages that model's residency itself: the
  // pipeline then neither publishes nor releases it.
  bool residency_managed = false;
};

struct ReleaseReport {
  bool released = false;
  friend bool operator==(const ReleaseReport&, const ReleaseReport&) = default;
};

class LocalGenerationOffload {
 public:
  virtual ~LocalGenerationOffload() = default;

  virtual boost::asio::awaitable<halyn_core::Result<LocalOffloadResult, InferenceError>> generate(
      tasks::generate::GenerateRequest request, const admission::LocalWorkerAdmission& admission) = 0;
  // The model ids resident in the worker.
  virtual boost::asio::awaitable<std::vector<std::string>> resident_models() = 0;
  // The worker's allocation id for the model, if it has one.
  virtual std::optional<std::string> allocation_id(std::string_view model_id) = 0;
  virtual boost::asio::awaitable<ReleaseReport> release(std::string model_id) = 0;
};

// Registers the host's offload, replacing any registered before.
void register_local_offload(std::shared_ptr<LocalGenerationOffload> offload);

// Leaves no offload registered.
void clear_local_offload();

// The registered offload, or null; always null inside an offload worker.
std::shared_ptr<LocalGenerationOffload> current_local_offload();

}  // namespace halyn_inference::offload
