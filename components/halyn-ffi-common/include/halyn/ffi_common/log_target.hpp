// The log target of every event the bridge layer and the bindings emit themselves.
#pragma once

#include <string_view>

namespace halyn_ffi_common {

inline constexpr std::string_view kLogTarget = "halyn_runtime";

}  // namespace halyn_ffi_common
