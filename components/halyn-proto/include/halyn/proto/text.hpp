// Small text helpers shared by the daemon link: UTF-8 checks, white space,
// unsigned numbers, and reading environment variables as text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halyn_proto {

// True when `text` is well-formed UTF-8.
bool is_utf8(std::string_view text);

// The value of the variable when it is set and is UTF-8 text; none otherwise.
std::optional<std::string> env_text(const char* name);

// `text` without leading and trailing white space (the Unicode White_Space
// characters, ASCII blanks included). `text` is taken as UTF-8.
std::string_view trim_whitespace(std::string_view text);

// True when `text` holds any white-space character (as for `trim_whitespace`).
bool has_whitespace(std::string_view text);

// An optional single "+" followed by one or more ASCII digits, fitting 64
// bits; nothing else (no blanks, no sign "-").
std::optional<std::uint64_t> parse_u64(std::string_view text);

}  // namespace halyn_proto
