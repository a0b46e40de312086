#include "halyn/registry/log_tail.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "halyn/core/byte_buffer.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/core/text.hpp"
#include "path_text.hpp"

namespace halyn_registry::supervisor {

halyn_core::Result<StreamWindow, SupervisorError> read_stream_window_blocking(const std::filesystem::path& path,
                                                                              std::uint64_t n, std::uint64_t offset,
                                                                              halyn_core::FileSystem& fs) {
  // A link planted at the path is not followed and a FIFO not waited on.
  auto fd = halyn_core::open_regular_file(fs, halyn_core::kWorkingDirectory, path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (!fd) {
    if (fd.error().os_code == ENOENT) return StreamWindow{};
    if (fd.error().kind == halyn_core::FsErrc::not_regular_file || fd.error().os_code == ELOOP) {
      return halyn_core::fail(SupervisorErrc::log_file, path_text(path));
    }
    return std::unexpected(SupervisorError(fd.error()));
  }
  HALYN_ASSIGN_OR_RETURN(const struct stat metadata, fs.stat(fd->get()));
  const auto length = static_cast<std::uint64_t>(std::max<off_t>(metadata.st_size, 0));
  if (length == 0) return StreamWindow{};

  // The buffer is filled from its end, so that no chunk moves the ones
  // read before it; every byte of it is read into, so it is not zeroed first.
  const std::uint64_t scanned = std::min(length, kTailCeiling);
  std::string bytes;
  halyn_core::resize_uninitialized(bytes, scanned);
  std::uint64_t unread = length;
  std::uint64_t filled = 0;
  while (unread > 0) {
    if (filled == scanned) {
      halyn_core::log::warn(
          "halyn_registry::supervisor",
          "log tail hit the 8388608-byte ceiling; older lines were not scanned — use the on-disk file for full "
          "history",
          {{"path", path_text(path)},
           {"file_len", length},
           {"bytes_read", filled},
           {"dropped", length - filled}});
      break;
    }
    const std::uint64_t chunk = std::min({scanned - filled, unread, kReadChunk});
    char* into = bytes.data() + (scanned - filled - chunk);
    HALYN_ASSIGN_OR_RETURN(const std::size_t got, fs.read(fd->get(), static_cast<off_t>(unread - chunk),
                                                          std::span<char>(into, chunk)));
    if (got != chunk) {
      return halyn_core::fail(SupervisorErrc::io, "short read of " + path_text(path) +
                                                      ": the file shrank while it was read");
    }
    unread -= chunk;
    filled += chunk;
  }

  const std::string text = halyn_core::into_utf8_lossy(std::move(bytes));
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t feed = text.find('\n', at);
    const std::size_t end = feed == std::string::npos ? text.size() : feed;
    std::string_view line(text.data() + at, end - at);
    if (feed != std::string::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    at = feed == std::string::npos ? text.size() : feed + 1;
  }
  // A cut scan may begin in the middle of a line.
  if (unread > 0 && !lines.empty()) lines.erase(lines.begin());

  const std::uint64_t total = lines.size();
  const std::uint64_t end = offset >= total ? 0 : total - offset;
  const std::uint64_t start = (n == 0 || n >= end) ? 0 : end - n;
  StreamWindow window;
  window.lines.assign(lines.begin() + static_cast<std::ptrdiff_t>(start),
                      lines.begin() + static_cast<std::ptrdiff_t>(end));
  window.total = total;
  window.more = start > 0 || unread > 0;
  return window;
}

boost::asio::awaitable<halyn_core::Result<StreamWindow, SupervisorError>> read_stream_window(
    std::filesystem::path path, std::uint64_t n, std::uint64_t offset, halyn_core::FileSystem& fs) {
  co_return co_await halyn_core::run_blocking(
      [&path, n, offset, &fs] { return read_stream_window_blocking(path, n, offset, fs); });
}

}  // namespace halyn_registry::supervisor
