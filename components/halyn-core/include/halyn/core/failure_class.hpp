// What a caller should do next about a failure, across components.
//
// Every error table declares, next to its `error_format(Kind)`, a
//
//   constexpr halyn_core::FailureClass failure_class(WidgetErrc);
//
// found by argument-dependent lookup, and every `Error<Kind>` answers
// `failure_class()`: the class of the inner failure when `wrap_error` kept
// one, else the table's class of its kind. Retry, fallback, breaker and
// re-authentication code branches on the class, never on an error's text.
//
//   invalid_input       the request itself is wrong: do not retry
//   not_found           the named thing does not exist
//   unauthenticated     credentials missing or refused: re-authenticate, then retry once
//   permission_denied   known caller, not allowed
//   unavailable         transient: retry with back-off or fall back
//   deadline_exceeded   the time allowed ran out
//   resource_exhausted  rate, quota or space: back off
//   conflict            the state changed under the caller or is not the expected one
//   cancelled           the caller stopped the work
//   internal            a fault of this system (the default)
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

// The snake_case name of `c`: "invalid_input", "not_found", ...
constexpr std::string_view failure_class_name(FailureClass c) {
  switch (c) {
    case FailureClass::invalid_input: return "invalid_input";
    case FailureClass::not_found: return "not_found";
    case FailureClass::unauthenticated: return "unauthenticated";
    case FailureClass::permission_denied: return "permission_denied";
    case FailureClass::unavailable: return "unavailable";
    case FailureClass::deadline_exceeded: return "deadline_exceeded";
    case FailureClass::resource_exhausted: return "resource_exhausted";
    case FailureClass::conflict: return "conflict";
    case FailureClass::cancelled: return "cancelled";
    case FailureClass::internal: return "internal";
  }
  return "internal";
}

}  // namespace halyn_core
