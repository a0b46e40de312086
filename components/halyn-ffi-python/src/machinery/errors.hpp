// Failure texts the module produces itself: what Python callables answered
// wrongly, conversions refused, and the log events of the drain threads.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "halyn/core/error.hpp"

namespace halyn_ffi_python {

enum class FfiErrc {
  // A Python object is not of the type a conversion needs (the reason part
  // of a TypeError).
  not_convertible,
  // The TypeError of an argument that failed its conversion.
  bad_argument,
  // The TypeError of calling a class that Python may not instantiate.
  no_constructor,
  // Python-served daemon requests, answered to the daemon.
  daemon_handler_raised,
  daemon_handler_not_str,
  daemon_handler_invalid_json,
  // tools.execute, answered to the daemon.
  tool_handler_unregistered,
  tool_callback_not_str,
  // Agent runner.
  python_agent_error,
  invalid_agent_output,
  // Log events of the drain threads (warning level unless said otherwise; the
  // built-in handlers' are the bridge layer's CallbackErrc).
  daemon_notification_handler_raised,
  drain_spawn_failed,  // error level
  // Raised to engines that call Python once the interpreter finalizes.
  interpreter_finalizing,
};

constexpr std::string_view error_format(FfiErrc e) {
  switch (e) {
    case FfiErrc::not_convertible: return "'{}' object cannot be converted to '{}'";
    case FfiErrc::bad_argument: return "argument '{}': {}";
    case FfiErrc::no_constructor: return "No constructor defined for {}";
    case FfiErrc::daemon_handler_raised: return "Python daemon handler raised: {}";
    case FfiErrc::daemon_handler_not_str: return "Python daemon handler must return str: {}";
    case FfiErrc::daemon_handler_invalid_json: return "Python daemon handler returned invalid JSON: {}";
    case FfiErrc::tool_handler_unregistered:
      return "tool handler was unregistered before the request could be dispatched";
    case FfiErrc::tool_callback_not_str: return "Python tool callback must return str, got: {}";
    case FfiErrc::python_agent_error: return "Python agent error: {}";
    case FfiErrc::invalid_agent_output: return "invalid AgentOutput JSON: {}";
    case FfiErrc::daemon_notification_handler_raised: return "daemon notification Python handler raised: {}";
    case FfiErrc::drain_spawn_failed: return "failed to spawn {} drain thread: {}";
    case FfiErrc::interpreter_finalizing: return "the Python interpreter is finalizing: no Python code can run";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(FfiErrc e) {
  switch (e) {
    case FfiErrc::daemon_handler_raised:
    case FfiErrc::python_agent_error:
    case FfiErrc::daemon_notification_handler_raised: return halyn_core::FailureClass::internal;
    case FfiErrc::tool_handler_unregistered: return halyn_core::FailureClass::not_found;
    case FfiErrc::drain_spawn_failed: return halyn_core::FailureClass::resource_exhausted;
    case FfiErrc::interpreter_finalizing: return halyn_core::FailureClass::cancelled;
    case FfiErrc::not_convertible:
    case FfiErrc::bad_argument:
    case FfiErrc::no_constructor:
    case FfiErrc::daemon_handler_not_str:
    case FfiErrc::daemon_handler_invalid_json:
    case FfiErrc::tool_callback_not_str:
    case FfiErrc::invalid_agent_output: return halyn_core::FailureClass::invalid_input;
  }
  return halyn_core::FailureClass::internal;
}

using FfiError = halyn_core::Error<FfiErrc>;

// The text of `kind` filled with `args`.
template <class... Args>
std::string ffi_text(FfiErrc kind, Args&&... args) {
  return halyn_core::make_error(kind, std::forward<Args>(args)...).message;
}

// The label in front of every failure of an in-process Python tool.
inline constexpr std::string_view kPythonToolError = "Python tool error";

}  // namespace halyn_ffi_python
