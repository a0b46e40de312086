// Byte buffers: growing one without zero-filling it, for buffers whose new
// bytes are written (a read, a copy) before anything reads them; counting
// the occurrences of one byte in one.
//
// `std::string::resize_and_overwrite` hands its operation a size that may be
// larger than the one asked: libstdc++ 12 passes the grown capacity once the
// string leaves its small buffer. An operation that answers the size it was
// handed keeps bytes nobody wrote, whatever the heap held there. The length
// kept here is always the one asked.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace halyn_core {

// `bytes` made exactly `size` bytes long; bytes past its old length are left
// unwritten, for the caller to fill before they are read.
inline void resize_uninitialized(std::string& bytes, std::size_t size) {
  bytes.resize_and_overwrite(size, [size](char*, std::size_t) { return size; });
}

// How many bytes of `bytes` equal `byte`, at memory speed (16 bytes a step
// where SSE2 is there): the line feeds of a log's tail, say.
std::size_t count_byte(std::string_view bytes, char byte);

}  // namespace halyn_core
