// The error of the health sources: a source that could not be asked, failed
// while being asked, or is not built.
//
// The four health operations (health.hpp) never return it: its display text
// becomes the `reason` of the listing they answer. The bridges put
// `error_code(kind)` and the display text into the structured error object.
#pragma once

#include <string_view>

#include "halyn/core/error.hpp"

namespace halyn_health {

enum class HealthErrc { unavailable, backend, not_implemented };

constexpr std::string_view error_format(HealthErrc e) {
  switch (e) {
    case HealthErrc::unavailable: return "health backend not available: {}";
    case HealthErrc::backend: return "health backend error: {}";
    case HealthErrc::not_implemented: return "not yet implemented: {}";
  }
  return "";
}

// The stable code the binding layer reports for each kind.
constexpr std::string_view error_code(HealthErrc e) {
  switch (e) {
    case HealthErrc::unavailable: return "unavailable";
    case HealthErrc::backend: return "backend";
    case HealthErrc::not_implemented: return "not_implemented";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(HealthErrc e) {
  using halyn_core::FailureClass;
  switch (e) {
    case HealthErrc::unavailable: return FailureClass::unavailable;
    case HealthErrc::backend: return FailureClass::internal;
    case HealthErrc::not_implemented: return FailureClass::invalid_input;
  }
  return FailureClass::internal;
}

using HealthError = halyn_core::Error<HealthErrc>;

template <class T>
using HealthResult = halyn_core::Result<T, HealthError>;

}  // namespace halyn_health
