// How the engine loads an in-process GGUF model from its directory. The
// engine holds a loader rather than calling the runtime directly, so that a
// test can count loads and script failures without model files.
//
// Thread-safety: `load` may be called from any thread at once.
#pragma once

#include <filesystem>
#include <memory>

#include "halyn/core/error.hpp"
#include "halyn/inference/backend/local_gguf/gguf_backends.hpp"
#include "halyn/inference/backend/local_gguf_backend.hpp"
#include "halyn/inference/error.hpp"

namespace halyn_inference::backend::local_gguf {

class GgufLoader {
 public:
  virtual ~GgufLoader() = default;
  // The loaded model of `directory` ("model.gguf" and "tokenizer.json"), or
  // the runtime's load error.
  virtual halyn_core::Result<std::shared_ptr<LocalGgufBackend>, InferenceError> load(
      const std::filesystem::path& directory, DevicePreference device) = 0;
};

// The in-process runtime's loader (`GgufTextBackend::load`); lives as long as
// the process.
GgufLoader& default_gguf_loader();

}  // namespace halyn_inference::backend::local_gguf
