// The error of multi-agent operations (an agent run, a pattern); its display
// text is what Python sees.
#pragma once

#include <string_view>

#include "halyn/core/error.hpp"

namespace halyn_multi {

enum class MultiErrc {
  // One agent could not run or its reply was unusable: agent name, reason.
  agent_failed,
  // An advisor was consulted more often than allowed: used, allowed.
  advisor_exhausted,
  // A message could not be delivered: why.
  mailbox_send,
  // No message reached the agent in time: agent name.
  mailbox_recv_timeout,
  // A supervisor named a specialist it does not have: the name.
  unknown_specialist,
  no_output,
  // Rounds allowed.
  max_rounds_exceeded,
  // The reason of the coordination budget's refusal.
  budget_exhausted,
  // The concurrency gate's reason.
  concurrency_aborted,
};

constexpr std::string_view error_format(MultiErrc e) {
  switch (e) {
    case MultiErrc::agent_failed: return "agent '{}' failed: {}";
    case MultiErrc::advisor_exhausted: return "advisor exhausted: used {} of {} allowed consultations";
    case MultiErrc::mailbox_send: return "mailbox send error: {}";
    case MultiErrc::mailbox_recv_timeout: return "mailbox recv timeout for agent '{}'";
    case MultiErrc::unknown_specialist: return "unknown specialist: '{}'";
    case MultiErrc::no_output: return "no agents produced output";
    case MultiErrc::max_rounds_exceeded: return "max rounds exceeded: {}";
    case MultiErrc::budget_exhausted: return "coordination budget exhausted: {}";
    case MultiErrc::concurrency_aborted: return "concurrency gate aborted the run: {}";
  }
  return "";
}

// Spent allowances back off; a gate refusal means the shared state moved
// under the run.
constexpr halyn_core::FailureClass failure_class(MultiErrc e) {
  using halyn_core::FailureClass;
  switch (e) {
    case MultiErrc::advisor_exhausted:
    case MultiErrc::max_rounds_exceeded:
    case MultiErrc::budget_exhausted: return FailureClass::resource_exhausted;
    case MultiErrc::mailbox_recv_timeout: return FailureClass::deadline_exceeded;
    case MultiErrc::unknown_specialist: return FailureClass::not_found;
    case MultiErrc::concurrency_aborted: return FailureClass::conflict;
    case MultiErrc::agent_failed:
    case MultiErrc::mailbox_send:
    case MultiErrc::no_output: return FailureClass::internal;
  }
  return FailureClass::internal;
}

using MultiError = halyn_core::Error<MultiErrc>;

}  // namespace halyn_multi
