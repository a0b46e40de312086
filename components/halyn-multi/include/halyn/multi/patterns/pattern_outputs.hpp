// What every multi-agent pattern shares about outputs: which count, how an
// answer is quoted in another agent's prompt, the outputs a pattern builds
// itself for an agent that never answered, and the cancellation a caller may
// hand a pattern.
//
// Cancellation: a pattern run takes an optional `PatternCancel`. Nothing
// here raises it; the caller does (the workflow engine when a stage's time
// runs out). A pattern looks at it before it starts each agent and starts no
// agent once it is raised; what happens to agents already running is each
// pattern's own rule, stated in its header. An agent the token kept from
// starting, or one a pattern stopped waiting for, is reported by
// `cancelled_output`.
//
// Thread-safety: plain functions over values.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "halyn/core/cancel_token.hpp"
#include "halyn/multi/agent.hpp"

namespace halyn_multi::patterns {

using PatternCancel = std::optional<halyn_core::CancelToken>;

// The error of an agent whose task ended abnormally: the exception's text,
// or kTaskCancelled for a task the pattern no longer waits for.
inline constexpr std::string_view kJoinError = "join error: {}";
inline constexpr std::string_view kTaskCancelled = "task was cancelled";

// True once the caller raised the token; never without one.
bool is_cancelled(const PatternCancel& cancel);

// No error and a non-empty answer (white space counts as content).
bool is_usable(const AgentOutput& output);

// "- {name}: {answer}" with the answer cut to at most `limit` bytes on a
// character boundary (halyn_core::utf8_prefix).
std::string answer_line(const AgentOutput& output, std::size_t limit);

// Appends `answer_line(output, limit)` to `lines`, after a "\n" when `lines`
// already holds a line.
void append_answer_line(std::string& lines, const AgentOutput& output, std::size_t limit);

// The output a pattern reports for agent `name` that produced none: an empty
// answer, zero turns and tool calls, `duration_ms`, `error` set, no outcome,
// no tokens, no tools used.
AgentOutput error_output(std::string name, std::string error, double duration_ms = 0.0);

// error_output with "join error: {}" around `reason`.
AgentOutput join_error_output(std::string name, std::string_view reason);

// The join error of an agent cut off by the token (kTaskCancelled).
AgentOutput cancelled_output(std::string name);

}  // namespace halyn_multi::patterns
