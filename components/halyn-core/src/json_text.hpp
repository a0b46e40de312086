// Byte-level helpers shared by the JSON reader and writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "halyn/core/json.hpp"

namespace halyn_core::json {

// Where a decimal's digits stand in a number form: plain for decimal points
// from just above `min_point` up to `max_point`, d.ddde[+]n outside.
struct DecimalLayout {
  int max_point = 0;
  int min_point = 0;
  std::string_view whole_suffix;  // after a whole number written plain
  bool exponent_plus = false;     // "e+21" rather than "e21"
};
void append_decimal(std::string& out, const ShortestDecimal& decimal, const DecimalLayout& layout);

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Line (from 1) and column (bytes from the line's start, 0 before its first
// byte) of the place just after text[0, index).
std::pair<std::size_t, std::size_t> text_position(std::string_view text, std::size_t index);

void append_utf8(std::string& out, std::uint32_t code_point);

}  // namespace halyn_core::json
