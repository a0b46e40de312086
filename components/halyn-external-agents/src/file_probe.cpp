#include "file_probe.hpp"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

#include "halyn/core/file_system.hpp"

namespace halyn_external_agents::file_probe {

namespace {
// A refusal of the file layer's own (a NUL in the path) has no errno.
int errno_of(const halyn_core::FsError& error) { return error.os_errno() != 0 ? error.os_errno() : EINVAL; }
}  // namespace

halyn_core::Result<struct stat, int> metadata(const std::filesystem::path& path) {
  auto& fs = halyn_core::default_file_system();
  auto fd = fs.open(halyn_core::kWorkingDirectory, path, O_PATH | O_CLOEXEC);
  if (!fd) return std::unexpected(errno_of(fd.error()));
  auto st = fs.stat(fd->get());
  if (!st) return std::unexpected(errno_of(st.error()));
  return *st;
}

halyn_core::Result<struct stat, int> own_metadata(const std::filesystem::path& path) {
  auto st = halyn_core::default_file_system().stat_at(halyn_core::kWorkingDirectory, path);
  if (!st) return std::unexpected(errno_of(st.error()));
  return *st;
}

bool exists(const std::filesystem::path& path) { return metadata(path).has_value(); }

bool is_directory(const std::filesystem::path& path) {
  auto st = metadata(path);
  return st && S_ISDIR(st->st_mode);
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  auto& fs = halyn_core::default_file_system();
  auto fd = halyn_core::open_regular_file(fs, halyn_core::kWorkingDirectory, path, O_RDONLY | O_CLOEXEC);
  if (!fd) return std::nullopt;
  auto bytes = halyn_core::read_to_end(fs, fd->get());
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::filesystem::path> canonical(const std::filesystem::path& path) {
  std::error_code error;
  auto resolved = std::filesystem::canonical(path, error);
  if (error) return std::nullopt;
  return resolved;
}

}  // namespace halyn_external_agents::file_probe
