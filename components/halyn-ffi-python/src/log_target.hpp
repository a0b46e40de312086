// The log target of every event the module emits itself.
#pragma once

#include <string_view>

namespace halyn_ffi_python {

inline constexpr std::string_view LOG_TARGET = "halyn_runtime";

}  // namespace halyn_ffi_python
