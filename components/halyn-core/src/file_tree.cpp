// Walks over directory trees through the `FileSystem` seam: their size and
// their removal (file_system.hpp). Both hold a descriptor of each directory
// they walk and open what is below it relative to that descriptor, never by
// a path the walk has already passed, so that a name swapped for a link
// meanwhile is not followed.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "halyn/core/file_system.hpp"
#include "halyn/core/saturating.hpp"

namespace halyn_core {
namespace {

constexpr int kDirectoryNoFollow = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::uint64_t regular_size(const struct stat& status) {
  return S_ISREG(status.st_mode) && status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

// The size of what the link `name` in `directory` leads to, when a file.
std::uint64_t linked_file_size(FileSystem& fs, int directory, const std::string& name) {
  auto target = fs.open(directory, name, O_PATH | O_CLOEXEC);
  if (!target) return 0;
  auto status = fs.stat(target->get());
  return status ? regular_size(*status) : 0;
}

std::uint64_t size_below(FileSystem& fs, int directory) {
  auto entries = fs.list_entries(directory);
  if (!entries) return 0;
  std::uint64_t total = 0;
  for (const auto& entry : *entries) {
    EntryType type = entry.type;
    std::uint64_t file_size = 0;
    if (type == EntryType::unknown || type == EntryType::file) {
      auto status = fs.stat_at(directory, entry.name);
      if (!status) continue;
      if (S_ISLNK(status->st_mode)) {
        type = EntryType::link;
      } else if (S_ISDIR(status->st_mode)) {
        type = EntryType::directory;
      } else {
        file_size = regular_size(*status);
      }
    }
    if (type == EntryType::link) {
      file_size = linked_file_size(fs, directory, entry.name);
    } else if (type == EntryType::directory) {
      auto inner = fs.open(directory, entry.name, kDirectoryNoFollow);
      if (inner) file_size = size_below(fs, inner->get());
    }
    total = saturating::add(total, file_size);
  }
  return total;
}

bool is_gone(const FsError& error) { return error.os_code == ENOENT; }

FsResult<void> unless_gone(FsResult<void> result) {
  if (!result && is_gone(result.error())) return {};
  return result;
}

// Removes the entry `name` of the directory open on `parent`: a directory
// with everything in it, anything else (a link to a directory included) as
// the name it is.
FsResult<void> remove_entry(FileSystem& fs, int parent, const std::string& name) {
  auto directory = fs.open(parent, name, kDirectoryNoFollow);
  if (!directory) {
    const int code = directory.error().os_code;
    // ENOTDIR: no directory; ELOOP: a link, which O_NOFOLLOW refuses.
    if (code == ENOTDIR || code == ELOOP) return unless_gone(fs.remove(parent, name));
    if (code == ENOENT) return {};
    return std::unexpected(std::move(directory).error());
  }
  HALYN_ASSIGN_OR_RETURN(auto entries, fs.list_entries(directory->get()));
  for (const auto& entry : entries) HALYN_TRY(remove_entry(fs, directory->get(), entry.name));
  return unless_gone(fs.remove_directory(parent, name));
}

}  // namespace

std::uint64_t directory_size(FileSystem& fs, const std::filesystem::path& directory) {
  auto opened = fs.open(kWorkingDirectory, directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!opened) return 0;
  return size_below(fs, opened->get());
}

FsResult<void> remove_tree(FileSystem& fs, const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return std::unexpected(os_error(EINVAL));
  auto parent = fs.open(kWorkingDirectory, parent_or_current(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!parent) return unless_gone(std::unexpected(std::move(parent).error()));
  return remove_entry(fs, parent->get(), name.string());
}

}  // namespace halyn_core
