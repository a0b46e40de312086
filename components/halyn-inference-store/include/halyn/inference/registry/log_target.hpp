#pragma once

#include <string_view>

namespace halyn_inference::registry::detail {

// The target of every log event of the registry.
inline constexpr std::string_view kLogTarget = "halyn_inference::registry";

}  // namespace halyn_inference::registry::detail
