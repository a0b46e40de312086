#include "halyn/inference/registry/file_probe.hpp"

#include <fcntl.h>

namespace halyn_inference::registry::detail {

using halyn_core::kWorkingDirectory;

std::optional<struct stat> stat_following(halyn_core::FileSystem& fs, const std::filesystem::path& path) {
  // One call answers for anything but a link (the scans ask about every
  // entry); a link is followed by naming its target with O_PATH, which opens
  // nothing, so no FIFO is waited on.
  auto itself = fs.stat_at(kWorkingDirectory, path);
  if (!itself) return std::nullopt;
  if (!S_ISLNK(itself->st_mode)) return *itself;
  auto named = fs.open(kWorkingDirectory, path, O_PATH | O_CLOEXEC);
  if (!named) return std::nullopt;
  auto st = fs.stat(named->get());
  if (!st) return std::nullopt;
  return *st;
}

std::optional<struct stat> stat_itself(halyn_core::FileSystem& fs, const std::filesystem::path& path) {
  auto st = fs.stat_at(kWorkingDirectory, path);
  if (!st) return std::nullopt;
  return *st;
}

bool exists(halyn_core::FileSystem& fs, const std::filesystem::path& path) {
  return stat_following(fs, path).has_value();
}

bool is_directory(halyn_core::FileSystem& fs, const std::filesystem::path& path) {
  const auto st = stat_following(fs, path);
  return st && S_ISDIR(st->st_mode);
}

bool is_regular_file(halyn_core::FileSystem& fs, const std::filesystem::path& path) {
  const auto st = stat_following(fs, path);
  return st && S_ISREG(st->st_mode);
}

bool is_usable_file(halyn_core::FileSystem& fs, const std::filesystem::path& path) {
  const auto st = stat_following(fs, path);
  return st && S_ISREG(st->st_mode) && st->st_size > 0;
}

std::optional<std::string> read_file(halyn_core::FileSystem& fs, const std::filesystem::path& path) {
  auto fd = halyn_core::open_regular_file(fs, kWorkingDirectory, path, O_RDONLY | O_CLOEXEC);
  if (!fd) return std::nullopt;
  auto content = halyn_core::read_to_end(fs, fd->get());
  if (!content) return std::nullopt;
  return std::move(*content);
}

std::optional<std::vector<halyn_core::DirectoryEntry>> read_directory(halyn_core::FileSystem& fs,
                                                                      const std::filesystem::path& path) {
  auto fd = fs.open(kWorkingDirectory, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!fd) return std::nullopt;
  auto entries = fs.list_entries(fd->get());
  if (!entries) return std::nullopt;
  return std::move(*entries);
}

}  // namespace halyn_inference::registry::detail
