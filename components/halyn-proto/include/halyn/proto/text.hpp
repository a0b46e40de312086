// Unsigned numbers as the daemon link writes them (UTF-8 and white space:
// halyn/core/text.hpp; environment variables: halyn/core/env.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halyn_proto {

// An optional single "+" followed by one or more ASCII digits, fitting 64
// bits; nothing else (no blanks, no sign "-").
std::optional<std::uint64_t> parse_u64(std::string_view text);

}  // namespace halyn_proto
