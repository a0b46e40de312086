// The one error of the agent registry (agent_registry.hpp): its kinds, their
// display texts (what callers and Python see) and what a caller should do
// about each. It is not the supervisor's error: the two share no kinds.
#pragma once

#include <string_view>
#include <type_traits>

#include "halyn/core/error.hpp"
#include "halyn/core/fs.hpp"
#include "halyn/core/json.hpp"

namespace halyn_registry {

enum class RegistryErrc {
  invalid_name,  // the name, quoted
  home_unresolved,
  io,    // the I/O error's text
  json,  // the reader's or writer's text
};

constexpr std::string_view error_format(RegistryErrc e) {
  switch (e) {
    case RegistryErrc::invalid_name: return "invalid agent name (must be non-empty, alphanumeric + `-_.`): {}";
    case RegistryErrc::home_unresolved: return "could not resolve home directory";
    case RegistryErrc::io: return "registry I/O error: {}";
    case RegistryErrc::json: return "registry JSON error: {}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(RegistryErrc e) {
  using halyn_core::FailureClass;
  switch (e) {
    case RegistryErrc::invalid_name:
    case RegistryErrc::json: return FailureClass::invalid_input;
    case RegistryErrc::home_unresolved: return FailureClass::unavailable;
    case RegistryErrc::io: return FailureClass::internal;
  }
  return FailureClass::internal;
}

using RegistryError = halyn_core::Error<RegistryErrc>;

template <class T>
using RegistryResult = halyn_core::Result<T, RegistryError>;

// File-layer failures are `io`, JSON faults `json`; both keep their cause.
RegistryError wrap_error(std::type_identity<RegistryErrc>, const halyn_core::FsError& e);
RegistryError wrap_error(std::type_identity<RegistryErrc>, const halyn_core::json::JsonError& e);

// `invalid_name` with `name` shown in double quotes, escapes and all.
RegistryError invalid_name(std::string_view name);

}  // namespace halyn_registry
