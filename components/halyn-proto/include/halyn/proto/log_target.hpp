// The log target of the wire layer: what it logs is filed under its own name,
// apart from the daemon client that calls it.
#pragma once

#include <string_view>

namespace halyn_proto {

inline constexpr std::string_view kLogTarget = "halyn_proto";

}  // namespace halyn_proto
