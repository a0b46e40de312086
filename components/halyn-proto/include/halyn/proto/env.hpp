// Reading environment variables and small text checks shared by the link.
#pragma once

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

}  // namespace halyn_proto
