// A window of the last lines of an agent's log file, read with bounded
// memory.
//
// At most the last `kTailCeiling` bytes of a file are scanned, read backwards
// in chunks of at most `kReadChunk` bytes; a file longer than that logs one
// warning (target `halyn_registry::supervisor`) and its first scanned line is
// dropped, since it may begin mid-line. Lines end at line feeds (a carriage
// return before one goes with it; a last line without one counts). Every
// chunk is counted, for the total, but only the chunks that hold the lines
// answered are kept, and only those lines are decoded as UTF-8 with U+FFFD
// for what is not: memory stays near the answer's size. Lines
// appended after the length was read are not seen; a file truncated while it
// is read is `io`, never a partial window. A missing file is an empty
// window; a link (never followed), a FIFO (never waited on) or anything else
// but a regular file at the path is `log_file`.
//
// Thread-safety: no state; any thread, at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/error.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/registry/managed_agents/supervisor_error.hpp"

namespace halyn_registry::managed_agents {

inline constexpr std::uint64_t kTailCeiling = 8'388'608;
inline constexpr std::uint64_t kReadChunk = 65'536;

struct StreamWindow {
  // Oldest first, without line terminators.
  std::vector<std::string> lines;
  // Complete lines in the scanned part of the file.
  std::uint64_t total = 0;
  // Older content exists: lines before the window, or bytes before the
  // scanned part.
  bool more = false;
  friend bool operator==(const StreamWindow&, const StreamWindow&) = default;
};

// The `n` lines (0: all) that end `offset` lines before the newest one. A
// missing or empty file is an empty window. Blocks the calling thread.
halyn_core::Result<StreamWindow, SupervisorError> read_stream_window_blocking(
    const std::filesystem::path& path, std::uint64_t n, std::uint64_t offset,
    halyn_core::FileSystem& fs = halyn_core::default_file_system());

// The same on the runtime's blocking pool.
boost::asio::awaitable<halyn_core::Result<StreamWindow, SupervisorError>> read_stream_window(
    std::filesystem::path path, std::uint64_t n, std::uint64_t offset,
    halyn_core::FileSystem& fs = halyn_core::default_file_system());

}  // namespace halyn_registry::managed_agents
