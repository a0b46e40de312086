#include "halyn/core/jsonl.hpp"

#include <cerrno>
#include <string>
#include <iterator>

namespace halyn_core {

FsResult<UniqueFd> open_jsonl_for_append(FileSystem& fs, const std::filesystem::path& path, mode_t permissions) {
  constexpr int flags = O_RDWR | O_APPEND | O_CLOEXEC;
  auto existing = open_regular_file(fs, kWorkingDirectory, path, flags);
  if (existing || existing.error().os_code != ENOENT) return existing;
  // Create exclusively so that only the creator pays for the directory sync;
  // a racing creator's file is opened as it stands.
  auto created = fs.open(kWorkingDirectory, path, flags | O_CREAT | O_EXCL, permissions);
  if (created) {
    HALYN_TRY(sync_parent_directory(fs, path));
    return created;
  }
  if (created.error().os_code != EEXIST) return created;
  return open_regular_file(fs, kWorkingDirectory, path, flags);
}

namespace jsonl_rows {

template <class Rows>
FsResult<void> append_rows(FileSystem& fs, int fd, const Rows& rows, std::size_t bytes, RowDurability durability) {
  for (std::string_view row : rows) {
    if (row.find('\n') != std::string_view::npos) return fail(FsErrc::row_contains_line_feed);
  }

  HALYN_ASSIGN_OR_RETURN(struct stat file, fs.stat(fd));
  const off_t length = file.st_size;
  std::string data;
  data.reserve(bytes + std::size(rows) + 1);
  if (length > 0) {
    char last = '\n';
    HALYN_ASSIGN_OR_RETURN(std::size_t n, fs.read(fd, length - 1, std::span(&last, 1)));
    if (n == 1 && last != '\n') data.push_back('\n');
  }
  for (std::string_view row : rows) {
    data.append(row);
    data.push_back('\n');
  }

  if (auto written = fs.write(fd, data); !written) {
    // Best effort: the write's own error is what the caller needs.
    (void)fs.truncate(fd, length);
    return written;
  }
  if (durability == RowDurability::synced) return fs.sync(fd);
  return {};
}

}  // namespace jsonl_rows

FsResult<void> append_jsonl_row(FileSystem& fs, int fd, std::string_view row, RowDurability durability) {
  const std::string_view one[] = {row};
  return jsonl_rows::append_rows(fs, fd, one, row.size(), durability);
}

FsResult<void> append_jsonl_rows(FileSystem& fs, int fd, std::span<const std::string> rows, RowDurability durability) {
  std::size_t bytes = 0;
  for (const auto& row : rows) bytes += row.size();
  return jsonl_rows::append_rows(fs, fd, rows, bytes, durability);
}

}  // namespace halyn_core
