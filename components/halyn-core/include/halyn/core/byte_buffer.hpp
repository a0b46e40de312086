// Byte buffers: filling the new room of one without zero-filling it first;
// counting the occurrences of one byte in one.
//
// `std::string::resize_and_overwrite` hands its operation a size that may be
// larger than the one asked: libstdc++ 12 passes the grown capacity once the
// string leaves its small buffer. An operation that answers the size it was
// handed, or any size it did not fill, keeps bytes nobody wrote, whatever the
// heap held there. So the fill happens inside the operation, and the length
// kept is the count it filled.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace halyn_core {

// Appends to `bytes` what `fill(char* at, std::size_t room)` writes at `at`,
// at most `room` bytes, without zero-filling the room first; `fill` answers
// how many it wrote (at most `room`), and that many are kept. Answers that
// count.
template <typename Fill>
std::size_t append_filled(std::string& bytes, std::size_t room, Fill&& fill) {
  const std::size_t had = bytes.size();
  std::size_t filled = 0;
  bytes.resize_and_overwrite(had + room, [&](char* data, std::size_t) {
    filled = std::min<std::size_t>(fill(data + had, room), room);
    return had + filled;
  });
  return filled;
}

// How many bytes of `bytes` equal `byte`, at memory speed (16 bytes a step
// where SSE2 is there): the line feeds of a log's tail, say.
std::size_t count_byte(std::string_view bytes, char byte);

}  // namespace halyn_core
