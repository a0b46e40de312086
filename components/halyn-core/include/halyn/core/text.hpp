// Unicode text helpers on UTF-8 bytes: strict validation, the White_Space
// property, and trimming. Every component checks and trims text through these
// so that "valid" and "blank" mean the same thing everywhere.
#pragma once

#include <string_view>

namespace halyn_core {

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing past U+10FFFF. NUL bytes are allowed.
bool is_utf8(std::string_view text);

// True for the Unicode White_Space characters (ASCII blanks included).
bool is_white_space(char32_t c);

// `text` without leading and trailing White_Space characters. Bytes that are
// not well-formed UTF-8 count as text and are never trimmed.
std::string_view trim_whitespace(std::string_view text);

// True when `text` holds any White_Space character (as for `trim_whitespace`).
bool has_whitespace(std::string_view text);

}  // namespace halyn_core
