// Controlled termination of local inference.
//
// A host that must stop the inference a thread is doing (a worker being shut
// down in order) shares an atomic flag with that thread: the thread installs
// it for the work with a `TerminationFlagScope`, and the host sets it. The
// engine checks it between steps with `ensure_not_controlled_terminated()`,
// which fails once the flag installed on the calling thread is set. The
// slot belongs to the thread: a flag installed on one thread is never seen
// on another, and a thread with no flag installed is never terminated.
//
// Thread-safety: the flag may be set from any thread; a scope is installed
// and removed on the thread it serves.
#pragma once

#include <atomic>
#include <memory>

#include "halyn/core/error.hpp"
#include "halyn/inference/error.hpp"

namespace halyn_inference::offload {

using TerminationFlag = std::shared_ptr<std::atomic<bool>>;

// Installs `flag` on the calling thread for the scope's life and puts back
// the one installed before (scopes nest).
class TerminationFlagScope {
 public:
  explicit TerminationFlagScope(TerminationFlag flag) noexcept;
  ~TerminationFlagScope();
  TerminationFlagScope(const TerminationFlagScope&) = delete;
  TerminationFlagScope& operator=(const TerminationFlagScope&) = delete;

 private:
  TerminationFlag saved_;
};

// Fails with `InferenceError::controlled_termination` ("controlled inference
// termination confirmed") while the flag installed on this thread is set;
// succeeds when it is clear or none is installed.
halyn_core::Result<void, InferenceError> ensure_not_controlled_terminated();

}  // namespace halyn_inference::offload
