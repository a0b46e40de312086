// The log target of every event the module emits itself.
#pragma once

#include <string_view>

#include "halyn/ffi_common/log_target.hpp"

namespace halyn_ffi_python {

inline constexpr std::string_view kLogTarget = halyn_ffi_common::kLogTarget;

}  // namespace halyn_ffi_python
