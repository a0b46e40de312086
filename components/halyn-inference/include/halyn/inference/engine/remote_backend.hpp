// The engine's remote backend, shared by every engine-internal caller that
// sends requests to a provider or the maker (generate dispatch, classify).
//
// Thread-safety: any number of callers at once; the backend is made once.
#pragma once

#include <memory>

#include "halyn/inference/engine/inference_engine.hpp"
#include "halyn/inference/remote/backend.hpp"

namespace halyn_inference::detail {

// The engine's remote backend; one over the engine's key pool is made the
// first time none was given, under a lock every reader takes.
std::shared_ptr<remote::RemoteBackend> remote_backend_of(InferenceEngine& engine);

}  // namespace halyn_inference::detail
