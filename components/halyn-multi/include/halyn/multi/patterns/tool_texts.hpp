// The texts the hand-off tools ("spawn_subtask", "delegate") answer with.
//
// A `ToolTextErrc` is a refusal of the call itself: the calling agent sees it
// as the tool call's error (a ToolFailure made from the text, not terminal).
// The `k...` texts are answers: they reach the agent as the tool's output, a
// JSON string, and are recorded like any other answer.
#pragma once

#include <string_view>

#include "halyn/core/error.hpp"

namespace halyn_multi::patterns {

enum class ToolTextErrc {
  // The tool name. The engine reads the text as a host's unknown-tool
  // answer and falls back to its built-in tools.
  unknown_tool,
  spawn_requires_task,
  // The requested tools the parent does not hold, as a quoted list.
  privilege_escalation,
  delegate_requires_specialist,
  delegate_requires_subtask,
};

constexpr std::string_view error_format(ToolTextErrc e) {
  switch (e) {
    case ToolTextErrc::unknown_tool: return "unknown tool: {}";
    case ToolTextErrc::spawn_requires_task: return "spawn_subtask requires 'task' parameter";
    case ToolTextErrc::privilege_escalation:
      return "privilege escalation rejected: sub-agent tools {} are not a subset of the parent's tools";
    case ToolTextErrc::delegate_requires_specialist: return "delegate requires 'specialist' parameter";
    case ToolTextErrc::delegate_requires_subtask: return "delegate requires 'subtask' parameter";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(ToolTextErrc e) {
  return e == ToolTextErrc::unknown_tool ? halyn_core::FailureClass::not_found
                                         : halyn_core::FailureClass::invalid_input;
}

// The sub-agent's label, the runner error's text.
inline constexpr std::string_view kSubAgentFailed = "sub-agent '{}' failed: {}";
// The specialist's name as requested, the runner error's text.
inline constexpr std::string_view kSpecialistFailed = "specialist '{}' failed: {}";
// The name as requested, every specialist's name in ascending byte order
// joined by ", ".
inline constexpr std::string_view kUnknownSpecialist = "Unknown specialist '{}'. Available: {}";

}  // namespace halyn_multi::patterns
