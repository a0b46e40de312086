#include "halyn/inference/offload/model_size.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace halyn_inference::offload {

namespace {

std::uint64_t regular_size(const struct stat& status) {
  return S_ISREG(status.st_mode) && status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

// The size of what the link `name` in `directory` leads to, when a file.
std::uint64_t linked_file_size(halyn_core::FileSystem& fs, int directory, const std::string& name) {
  auto target = fs.open(directory, name, O_PATH | O_CLOEXEC);
  if (!target) return 0;
  auto status = fs.stat(target->get());
  return status ? regular_size(*status) : 0;
}

std::uint64_t size_below(halyn_core::FileSystem& fs, int directory) {
  auto entries = fs.list_entries(directory);
  if (!entries) return 0;
  std::uint64_t total = 0;
  for (const auto& entry : *entries) {
    halyn_core::EntryType type = entry.type;
    std::uint64_t file_size = 0;
    if (type == halyn_core::EntryType::unknown || type == halyn_core::EntryType::file) {
      auto status = fs.stat_at(directory, entry.name);
      if (!status) continue;
      if (S_ISLNK(status->st_mode)) type = halyn_core::EntryType::link;
      else if (S_ISDIR(status->st_mode)) type = halyn_core::EntryType::directory;
      else file_size = regular_size(*status);
    }
    if (type == halyn_core::EntryType::link) {
      file_size = linked_file_size(fs, directory, entry.name);
    } else if (type == halyn_core::EntryType::directory) {
      // O_NOFOLLOW: a directory swapped for a link meanwhile is not entered.
      auto inner = fs.open(directory, entry.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (inner) file_size = size_below(fs, inner->get());
    }
    total += file_size;
  }
  return total;
}

}  // namespace

std::uint64_t estimate_model_size(const std::filesystem::path& directory, halyn_core::FileSystem& fs) {
  auto opened = fs.open(halyn_core::kWorkingDirectory, directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!opened) return 0;
  return size_below(fs, opened->get());
}

}  // namespace halyn_inference::offload
