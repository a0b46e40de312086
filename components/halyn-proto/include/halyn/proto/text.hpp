// Small text helpers shared by the daemon link: unsigned numbers and reading
// environment variables as text (UTF-8 and white space: halyn/core/text.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halyn_proto {

// The value of the variable when it is set and is UTF-8 text; none otherwise.
std::optional<std::string> env_text(const char* name);

// An optional single "+" followed by one or more ASCII digits, fitting 64
// bits; nothing else (no blanks, no sign "-").
std::optional<std::uint64_t> parse_u64(std::string_view text);

}  // namespace halyn_proto
