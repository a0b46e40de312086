// The one error of the agent supervisor: its kinds, their display texts (what
// callers and Python see) and what a caller should do about each.
//
// Build errors whose text needs more than its arguments formatted with the
// builders below (`invalid_id`, `invalid_command`, `invalid_method_allowlist`,
// `timed_out`); the other kinds with `halyn_core::fail`. File-layer failures
// convert to `io` on the way out of a function returning SupervisorError.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "halyn/core/error.hpp"
#include "halyn/core/fs.hpp"

namespace halyn_registry::managed_agents {

enum class SupervisorErrc {
  invalid_id,                // the id, quoted
  invalid_command,           // reason, command
  invalid_method_allowlist,  // the rejected names, joined
  not_found,                 // id
  timeout,                   // duration, id, status
  home_unresolved,
  io,             // the I/O error's text
  json,           // the reader's or writer's text
  invalid,        // a free text
  already_owned,  // lock file path
  log_file,       // path
  unverified_pid,  // pid, pid file, id, why
};

constexpr std::string_view error_format(SupervisorErrc e) {
  switch (e) {
    case SupervisorErrc::invalid_id: return "invalid agent id (must be non-empty, alphanumeric + `-_.`): {}";
    case SupervisorErrc::invalid_command: return "invalid agent command: {} ('{}')";
    case SupervisorErrc::invalid_method_allowlist:
      return "invalid method_allowlist entries (not agent-usable daemon methods): {}";
    case SupervisorErrc::not_found: return "agent {} not found";
    case SupervisorErrc::timeout:
      return "timed out after {} waiting for agent {} to reach a target status (last status: {})";
    case SupervisorErrc::home_unresolved: return "could not resolve home directory";
    case SupervisorErrc::io: return "supervisor I/O error: {}";
    case SupervisorErrc::json: return "supervisor JSON error: {}";
    case SupervisorErrc::invalid: return "{}";
    case SupervisorErrc::already_owned:
      return "another supervisor already owns this manifest (lock file: {}). Refusing to spawn duplicates.";
    case SupervisorErrc::log_file:
      return "the agent log {} is a symbolic link or not a regular file; it is neither followed nor opened";
    case SupervisorErrc::unverified_pid:
      return "cannot tell whether pid {} (from {}) is still agent {}: {}; nothing was signalled";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(SupervisorErrc e) {
  using halyn_core::FailureClass;
  switch (e) {
    case SupervisorErrc::invalid_id:
    case SupervisorErrc::invalid_command:
    case SupervisorErrc::invalid_method_allowlist:
    case SupervisorErrc::invalid:
    case SupervisorErrc::json: return FailureClass::invalid_input;
    case SupervisorErrc::not_found: return FailureClass::not_found;
    case SupervisorErrc::timeout: return FailureClass::deadline_exceeded;
    case SupervisorErrc::home_unresolved: return FailureClass::unavailable;
    case SupervisorErrc::io: return FailureClass::internal;
    case SupervisorErrc::already_owned: return FailureClass::conflict;
    case SupervisorErrc::log_file: return FailureClass::invalid_input;
    case SupervisorErrc::unverified_pid: return FailureClass::conflict;
  }
  return FailureClass::internal;
}

using SupervisorError = halyn_core::Error<SupervisorErrc>;

// File-layer failures are `io`, keeping the class and errno underneath.
SupervisorError wrap_error(std::type_identity<SupervisorErrc>, const halyn_core::FsError& e);

// The agent statuses as error texts show them; see agent_records.hpp.
enum class AgentStatus;

SupervisorError invalid_id(std::string_view id);
SupervisorError invalid_command(std::string_view command, std::string_view reason);
SupervisorError invalid_method_allowlist(std::span<const std::string> rejected);
SupervisorError timed_out(std::string_view id, std::chrono::nanoseconds timeout, AgentStatus last);

}  // namespace halyn_registry::managed_agents
