#include "halyn/inference/registry/model_directory.hpp"

#include "halyn/core/path_component.hpp"

namespace halyn_inference::registry {

std::optional<std::filesystem::path> model_directory(const std::filesystem::path& models_dir, std::string_view name) {
  if (!halyn_core::is_safe_path_component(name) || name.find('\\') != std::string_view::npos) return std::nullopt;
  return models_dir / name;
}

}  // namespace halyn_inference::registry
