#include "halyn/whisper/model_cache.hpp"

#include <fcntl.h>

#include <string>

#include "halyn/core/path_component.hpp"
#include "halyn/home/home.hpp"

namespace halyn_whisper {

std::optional<std::filesystem::path> model_cache_dir() {
  auto root = halyn_home::root();
  if (!root) return std::nullopt;
  return *root / "models" / "whisper";
}

bool model_cached(std::string_view name, halyn_core::FileSystem& fs) {
  if (!halyn_core::is_safe_path_component(name)) return false;
  const auto dir = model_cache_dir();
  if (!dir) return false;
  const std::filesystem::path file = *dir / ("ggml-" + std::string(name) + ".bin");
  // A path descriptor reads the target's metadata without needing read
  // permission on it, as a plain stat does.
  auto opened = fs.open(halyn_core::kWorkingDirectory, file, O_PATH | O_CLOEXEC);
  if (!opened) return false;
  return fs.stat(opened->get()).has_value();
}

}  // namespace halyn_whisper
