// What a caller should do next about a failure, across components.
#pragma once

#include <cstdint>
#include <string_view>

namespace halyn_core {

enum class FailureClass : std::uint8_t {
  invalid_input,
  not_found,
  unauthenticated,
  permission_denied,
  unavailable,
  deadline_exceeded,
  resource_exhausted,
  conflict,
  cancelled,
  internal,
};

std::string_view failure_class_name(FailureClass c);

}  // namespace halyn_core
