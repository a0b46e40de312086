#include "halyn/core/jsonl.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace halyn_core {

FsResult<UniqueFd> open_jsonl_for_append(const std::filesystem::path& path, mode_t permissions) {
  constexpr int flags = O_RDWR | O_APPEND | O_CLOEXEC;
  UniqueFd fd(::open(path.c_str(), flags));
  if (fd) return fd;
  if (errno != ENOENT) return std::unexpected(last_os_error());
  // Create exclusively so that only the creator pays for the directory sync;
  // a racing creator's file is opened as it stands.
  fd.reset(::open(path.c_str(), flags | O_CREAT | O_EXCL, permissions));
  if (fd) {
    if (auto synced = sync_parent_directory(path); !synced) return std::unexpected(synced.error());
    return fd;
  }
  if (errno != EEXIST) return std::unexpected(last_os_error());
  fd.reset(::open(path.c_str(), flags));
  if (!fd) return std::unexpected(last_os_error());
  return fd;
}

FsResult<void> append_jsonl_row(int fd, std::string_view row, RowDurability durability) {
  if (row.find('\n') != std::string_view::npos) return fail(FsErrc::row_contains_line_feed);

  off_t length = ::lseek(fd, 0, SEEK_END);
  if (length < 0) return std::unexpected(last_os_error());
  std::string data;
  data.reserve(row.size() + 2);
  if (length > 0) {
    char last = '\n';
    ssize_t n;
    do {
      n = ::pread(fd, &last, 1, length - 1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::unexpected(last_os_error());
    if (n == 1 && last != '\n') data.push_back('\n');
  }
  data.append(row);
  data.push_back('\n');

  if (auto written = write_all(fd, data); !written) {
    // Repairs are best effort: the write's own error is what the caller needs.
    (void)::ftruncate(fd, length);
    (void)::lseek(fd, 0, SEEK_END);
    return written;
  }
  if (durability == RowDurability::synced) return full_sync(fd);
  return {};
}

}  // namespace halyn_core
