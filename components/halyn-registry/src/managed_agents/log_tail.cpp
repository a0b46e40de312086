#include "halyn/registry/managed_agents/log_tail.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include "halyn/core/byte_buffer.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/core/saturating.hpp"
#include "halyn/core/text.hpp"
#include "path_text.hpp"

namespace halyn_registry::managed_agents {
namespace {

// Bytes of the scanned part kept for the answer, from file offset `at`.
struct HeldChunk {
  std::uint64_t at;
  std::string bytes;
};

// Where the `k`th line feed (k >= 1) counting back from the end of `bytes`
// is; it holds at least `k`.
std::size_t nth_feed_from_end(std::string_view bytes, std::uint64_t k) {
  std::size_t feed = bytes.size();
  for (;; --k) {
    feed = bytes.substr(0, feed).rfind('\n');
    if (k == 1) return feed;
  }
}

// Appends the lines of the file bytes [from, to) to `lines`, decoded as UTF-8
// with U+FFFD for what is not, without their feeds (and a carriage return
// before one); the first is left out when `skip_first`. `held` holds those
// bytes in order, and `to` is just past a feed or the end of the file.
void split_lines(const std::deque<HeldChunk>& held, std::uint64_t from, std::uint64_t to, bool skip_first,
                 std::vector<std::string>& lines) {
  auto chunk = held.begin();
  std::string line;
  bool skip = skip_first;
  for (std::uint64_t at = from; at < to;) {
    while (at >= chunk->at + chunk->bytes.size()) ++chunk;
    const std::string_view rest =
        std::string_view(chunk->bytes).substr(at - chunk->at, std::min(to, chunk->at + chunk->bytes.size()) - at);
    const std::size_t feed = rest.find('\n');
    const std::string_view piece = rest.substr(0, feed);
    if (!skip) line.append(piece);
    at += piece.size();
    if (feed == std::string_view::npos && at < to) continue;
    if (feed != std::string_view::npos) {
      ++at;
      if (line.ends_with('\r')) line.pop_back();
    }
    if (!skip) lines.push_back(halyn_core::into_utf8_lossy(std::move(line)));
    line.clear();
    skip = false;
  }
}

}  // namespace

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

  // Line k of the scan (0 the newest) ends at its line feed, numbered
  // k + final_feed counting back from the end (number 0: the end of the
  // file, for a last line without one), and begins after the feed numbered
  // one more, or at the start of the scan. The answer, lines offset to offset + n - 1, is the
  // file bytes [answer_begin, answer_end); only the chunks that hold them are
  // kept. Every chunk is counted, since the total is the line count of the
  // whole scan, but no other one is kept, decoded or split.
  const std::uint64_t scanned = std::min(length, kTailCeiling);
  const std::uint64_t base = length - scanned;
  std::deque<HeldChunk> held;
  std::string chunk;
  bool final_feed = false;
  std::uint64_t end_feed = 0;
  std::uint64_t begin_feed = 0;
  std::optional<std::uint64_t> answer_end;
  std::optional<std::uint64_t> answer_begin;
  std::uint64_t feeds = 0;
  for (std::uint64_t unread = length; unread > base;) {
    const std::uint64_t size = std::min(unread - base, kReadChunk);
    const std::uint64_t at = unread - size;
    chunk.clear();
    halyn_core::FsResult<std::size_t> read = std::size_t{0};
    halyn_core::append_filled(chunk, size, [&](char* data, std::size_t room) -> std::size_t {
      read = fs.read(fd->get(), static_cast<off_t>(at), std::span<char>(data, room));
      return read ? *read : 0;
    });
    HALYN_ASSIGN_OR_RETURN(const std::size_t got, std::move(read));
    if (got != size) {
      return halyn_core::fail(SupervisorErrc::io, "short read of " + path_text(path) +
                                                      ": the file shrank while it was read");
    }
    if (unread == length) {
      final_feed = chunk.back() == '\n';
      end_feed = halyn_core::saturating::add(offset, final_feed ? 1 : 0);
      begin_feed = n == 0 ? std::numeric_limits<std::uint64_t>::max()
                          : halyn_core::saturating::add(end_feed, n);
      if (end_feed == 0) answer_end = length;
    }
    unread = at;
    const std::uint64_t here = halyn_core::count_byte(chunk, '\n');
    if (!answer_end && feeds + here >= end_feed) answer_end = at + nth_feed_from_end(chunk, end_feed - feeds) + 1;
    const bool holds_answer = answer_end && !answer_begin;
    if (holds_answer && feeds + here >= begin_feed) {
      answer_begin = at + nth_feed_from_end(chunk, begin_feed - feeds) + 1;
    }
    feeds += here;
    if (holds_answer) held.push_front(HeldChunk{at, std::move(chunk)});
  }
  const bool cut = base > 0;
  if (cut) {
    halyn_core::log::warn(
        "halyn_registry::supervisor",
        "log tail hit the 8388608-byte ceiling; older lines were not scanned — use the on-disk file for full "
        "history",
        {{"path", path_text(path)}, {"file_len", length}, {"bytes_read", scanned}, {"dropped", base}});
  }

  // A last line without a feed counts; a cut scan may begin in the middle of
  // a line, so its first line is not counted.
  const std::uint64_t total = feeds + (final_feed ? 0 : 1) - (cut ? 1 : 0);
  const std::uint64_t end = offset >= total ? 0 : total - offset;
  const std::uint64_t start = (n == 0 || n >= end) ? 0 : end - n;
  StreamWindow window;
  window.total = total;
  window.more = start > 0 || cut;
  if (end > start) {
    const std::uint64_t from = answer_begin.value_or(base);
    window.lines.reserve(end - start);
    split_lines(held, from, *answer_end, cut && from == base, window.lines);
  }
  return window;
}

boost::asio::awaitable<halyn_core::Result<StreamWindow, SupervisorError>> read_stream_window(
    std::filesystem::path path, std::uint64_t n, std::uint64_t offset, halyn_core::FileSystem& fs) {
  co_return co_await halyn_core::run_blocking(
      [&path, n, offset, &fs] { return read_stream_window_blocking(path, n, offset, fs); });
}

}  // namespace halyn_registry::managed_agents
