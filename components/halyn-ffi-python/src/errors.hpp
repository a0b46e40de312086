// Failure texts the module produces itself (not passed on from an engine).
#pragma once

#include <string_view>

#include "halyn/core/error.hpp"

namespace halyn_ffi_python {

enum class FfiErrc {
  // A Python tool answered text that is not one JSON value.
  invalid_tool_result_json,
  // A Python object is not of the type a conversion needs (the reason part
  // of a TypeError).
  not_convertible,
  // The TypeError of an argument that failed its conversion.
  bad_argument,
  // The TypeError of calling a class that Python may not instantiate.
  no_constructor,
};

constexpr std::string_view error_format(FfiErrc e) {
  switch (e) {
    case FfiErrc::invalid_tool_result_json: return "invalid tool result JSON: {}";
    case FfiErrc::not_convertible: return "'{}' object cannot be converted to '{}'";
    case FfiErrc::bad_argument: return "argument '{}': {}";
    case FfiErrc::no_constructor: return "No constructor defined for {}";
  }
  return "";
}

using FfiError = halyn_core::Error<FfiErrc>;

// The label in front of every failure of an in-process Python tool.
inline constexpr std::string_view PYTHON_TOOL_ERROR = "Python tool error";

}  // namespace halyn_ffi_python
