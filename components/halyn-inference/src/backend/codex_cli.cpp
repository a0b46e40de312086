#include "halyn/inference/backend/codex_cli.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "halyn/core/env.hpp"
#include "halyn/core/file_system.hpp"

namespace halyn_inference::backend::codex_cli {

namespace {

// Whether `path` names a file, a final link followed.
bool is_file(const std::filesystem::path& path) {
  auto& fs = halyn_core::default_file_system();
  auto fd = fs.open(halyn_core::kWorkingDirectory, path, O_PATH | O_CLOEXEC);
  if (!fd) return false;
  auto status = fs.stat(fd->get());
  return status && S_ISREG(status->st_mode);
}

}  // namespace

bool is_available() {
  std::optional<std::string> program = halyn_core::env_value("HALYN_CODEX_BIN");
  if (!program || program->empty()) program = "codex";
  const std::filesystem::path path(*program);
  if (program->find('/') != std::string::npos) return is_file(path);
  const std::optional<std::string> search = halyn_core::env_value("PATH");
  if (!search) return false;
  for (std::string_view rest = *search;;) {
    const std::size_t colon = rest.find(':');
    const std::string_view directory = rest.substr(0, colon);
    // An empty entry is the working directory, as the relative name alone.
    if (is_file(directory.empty() ? path : std::filesystem::path(directory) / path)) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace halyn_inference::backend::codex_cli
