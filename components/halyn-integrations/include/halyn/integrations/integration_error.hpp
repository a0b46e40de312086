// The error of every integration backend operation: the backend could not be
// asked at all, failed while being asked, or answered something unreadable.
// A backend that answered "no" reports that in its record's Availability
// instead.
//
// The bridges put `message` (the display text) and `error_code(kind)` into
// the structured error object Python receives.
#pragma once

#include <string_view>

#include "halyn/core/error.hpp"

namespace halyn_integrations {

enum class IntegrationErrc { unavailable, backend, not_implemented };

constexpr std::string_view error_format(IntegrationErrc e) {
  switch (e) {
    case IntegrationErrc::unavailable: return "backend not available: {}";
    case IntegrationErrc::backend: return "integration backend error: {}";
    case IntegrationErrc::not_implemented: return "not yet implemented: {}";  // a fixed phrase
  }
  return "";
}

// The stable code the binding layer reports for each kind.
constexpr std::string_view error_code(IntegrationErrc e) {
  switch (e) {
    case IntegrationErrc::unavailable: return "unavailable";
    case IntegrationErrc::backend: return "backend";
    case IntegrationErrc::not_implemented: return "not_implemented";
  }
  return "";
}

// A backend failure wrapping a process error keeps that error's class.
constexpr halyn_core::FailureClass failure_class(IntegrationErrc e) {
  using halyn_core::FailureClass;
  switch (e) {
    case IntegrationErrc::unavailable: return FailureClass::unavailable;
    case IntegrationErrc::backend: return FailureClass::internal;
    case IntegrationErrc::not_implemented: return FailureClass::invalid_input;
  }
  return FailureClass::internal;
}

using IntegrationError = halyn_core::Error<IntegrationErrc>;

template <class T>
using IntegrationResult = halyn_core::Result<T, IntegrationError>;

}  // namespace halyn_integrations
