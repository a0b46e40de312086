// Byte-level helpers shared by the JSON reader and writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace halyn_core::json {

// Line (from 1) and column (bytes from the line's start, 0 before its first
// byte) of the place just after text[0, index).
std::pair<std::size_t, std::size_t> text_position(std::string_view text, std::size_t index);

void append_utf8(std::string& out, std::uint32_t code_point);

}  // namespace halyn_core::json
