#include "halyn/inference/backend/local_gguf/gguf_loader.hpp"

namespace halyn_inference::backend::local_gguf {

namespace {

class RuntimeGgufLoader final : public GgufLoader {
 public:
  halyn_core::Result<std::shared_ptr<LocalGgufBackend>, InferenceError> load(const std::filesystem::path& directory,
                                                                              DevicePreference device) override {
    auto loaded = GgufTextBackend::load(directory, device);
    if (!loaded) return std::unexpected(std::move(loaded).error());
    return std::shared_ptr<LocalGgufBackend>(std::move(*loaded));
  }
};

}  // namespace

GgufLoader& default_gguf_loader() {
  static RuntimeGgufLoader loader;
  return loader;
}

}  // namespace halyn_inference::backend::local_gguf
