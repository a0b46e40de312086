// The texts and small records of running one action: the refusals of action
// processing, the failures of the retry loop and of dispatch, the idempotency
// journal's line, and the arithmetic of attempts and back-off.
//
// Every failure raised while running an action is non-terminal: only the
// host's ToolExecutor can answer a terminal one. Each text that reaches an
// agent is a constant of `ActionErrc`.
//
// Thread-safety: pure functions and plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/error.hpp"
#include "halyn/core/record.hpp"
#include "halyn/ir/proposal.hpp"
#include "halyn/ir/reversibility.hpp"
#include "halyn/ir/results.hpp"
#include "halyn/state/state_transition.hpp"

namespace halyn_engine::executor {

enum class ActionErrc {
  tool_denied,
  state_key_denied,
  unknown_session,
  policy_violation,
  retry_overflow,
  timed_out,
  // The host tool may already have acted; nothing undoes it.
  output_not_canonical,
  no_tool,
  // The detail is the action type: state_write, state_read or assertion.
  missing_key,
  assertion_failed,
  memgine_missing,
  no_handler,
  state_change_keys,
  state_changes_not_canonical,
  detached_needs_executor,
  // A host tool answered text that is not one JSON value; the detail is the
  // reading fault.
  invalid_tool_result_json,
};

constexpr std::string_view error_format(ActionErrc e) {
  switch (e) {
    case ActionErrc::tool_denied: return "capability denied: tool '{}' not allowed";
    case ActionErrc::state_key_denied: return "capability denied: state key '{}' not allowed";
    case ActionErrc::unknown_session:
      return "unknown session id '{}' \u2014 open one via Runtime::open_session before executing under a session";
    case ActionErrc::policy_violation: return "policy '{}': {}";
    case ActionErrc::retry_overflow: return "action '{}' retry attempt count overflows u32";
    case ActionErrc::timed_out: return "action timed out after {}ms";
    case ActionErrc::output_not_canonical:
      return "tool output failed JCS/I-JSON validation after dispatch; external effect may have occurred and was not "
             "undone: {}";
    case ActionErrc::no_tool: return "tool_call has no tool";
    case ActionErrc::missing_key: return "{} requires 'key' parameter";
    case ActionErrc::assertion_failed: return "assertion failed: state['{}'] = {}, expected {}";
    case ActionErrc::memgine_missing: return "memory.consolidate requires memgine (attach with with_learning)";
    case ActionErrc::no_handler: return "no handler for tool '{}'";
    case ActionErrc::state_change_keys:
      return "tool '{}' callback state_changes keys do not match action '{}': expected {}, got {}";
    case ActionErrc::state_changes_not_canonical: return "tool '{}' callback state_changes failed JCS/I-JSON validation: {}";
    case ActionErrc::detached_needs_executor: return "tool '{}': detached invocation requires a tool executor";
    case ActionErrc::invalid_tool_result_json: return "invalid tool result JSON: {}";
  }
  return "";
}

// A failed assertion on the state is a conflict with it; a tool's answer
// that broke its contract is internal, never retried (it may have acted).
constexpr halyn_core::FailureClass failure_class(ActionErrc e) {
  switch (e) {
    case ActionErrc::tool_denied:
    case ActionErrc::state_key_denied:
    case ActionErrc::policy_violation: return halyn_core::FailureClass::permission_denied;
    case ActionErrc::unknown_session:
    case ActionErrc::no_handler: return halyn_core::FailureClass::not_found;
    case ActionErrc::timed_out: return halyn_core::FailureClass::deadline_exceeded;
    case ActionErrc::assertion_failed: return halyn_core::FailureClass::conflict;
    case ActionErrc::retry_overflow:
    case ActionErrc::output_not_canonical:
    case ActionErrc::state_change_keys:
    case ActionErrc::state_changes_not_canonical: return halyn_core::FailureClass::internal;
    case ActionErrc::no_tool:
    case ActionErrc::missing_key:
    case ActionErrc::memgine_missing:
    case ActionErrc::detached_needs_executor:
    case ActionErrc::invalid_tool_result_json: return halyn_core::FailureClass::invalid_input;
  }
  return halyn_core::FailureClass::internal;
}

// Why a submitted proposal is refused before it runs.
enum class ProposalErrc {
  duplicate_action_id,
  transaction_conflict,
  // A runtime that must not wait found the store's proposal lock held
  // (Runtime::refusing_a_held_proposal_lock).
  proposal_lock_held,
};

constexpr std::string_view error_format(ProposalErrc e) {
  switch (e) {
    case ProposalErrc::duplicate_action_id: return "duplicate action id '{}'";
    case ProposalErrc::transaction_conflict:
      return "transactional conflict with current shared state (strict mode); see TransactionConflict events for "
             "details and resolution";
    case ProposalErrc::proposal_lock_held:
      return "proposal refused: the shared state store is held by the proposal that started this agent, which waits "
             "for the agent to end";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(ProposalErrc e) {
  switch (e) {
    case ProposalErrc::transaction_conflict:
    case ProposalErrc::proposal_lock_held: return halyn_core::FailureClass::conflict;
    case ProposalErrc::duplicate_action_id: return halyn_core::FailureClass::invalid_input;
  }
  return halyn_core::FailureClass::internal;
}

// Action ids must be unique within a proposal: results are matched by id.
halyn_core::Result<void, halyn_core::Error<ProposalErrc>> validate_proposal_action_ids(
    const halyn_ir::ActionProposal& proposal);
// Every retry action's attempt count must fit in 32 bits (`retry_overflow`).
halyn_core::Result<void, halyn_core::Error<ActionErrc>> validate_proposal_retry_limits(
    const halyn_ir::ActionProposal& proposal);

// The warning logged (target `halyn_engine::executor`, fields `path` and
// `error`) when a journal line could not be written.
inline constexpr std::string_view kJournalWriteFailed =
    "idempotency journal write failed \u2014 durable dedup is NOT covering this result";
inline constexpr std::string_view kLogTarget = "halyn_engine::executor";

// A non-terminal tool failure with one of the texts above.
template <class... Args>
halyn_ir::ToolFailure action_failure(ActionErrc kind, Args&&... args) {
  return halyn_ir::ToolFailure(halyn_core::make_error(kind, std::forward<Args>(args)...).message);
}

// An action's result and the attempts made after its first.
struct ProcessedAction {
  halyn_ir::ActionResult result;
  std::uint32_t retries = 0;
  // The tool acted and its output broke canonical JSON: the run must roll
  // back. Known from where the failure was made, never read from its text.
  bool integrity_failure = false;
};

// One line of the idempotency journal: the result stored under a key, or
// null when the key is withdrawn. A later line for a key replaces earlier
// ones.
struct IdempotencyEntry {
  std::string key;
  std::optional<halyn_ir::ActionResult> result;
};

inline const auto& json_record(std::type_identity<IdempotencyEntry>) {
  using namespace halyn_core::json;
  static const Record<IdempotencyEntry> r("IdempotencyEntry", {
      field("key", &IdempotencyEntry::key),
      field("result", &IdempotencyEntry::result).null_when_none(),
  });
  return r;
}

inline constexpr std::uint64_t kDefaultBackoffMs = 100;

// How many attempts an action gets under a retry cap, or none when a retry
// action's count would overflow (its allowed retries reach the u32 maximum).
std::optional<std::uint32_t> attempt_count(halyn_ir::FailureBehavior behavior, std::uint32_t action_max_retries,
                                           std::uint32_t retry_cap);

// The wait before attempt `attempt` (from 2): base × 2^(attempt − 2) ms,
// saturating at the u64 maximum instead of overflowing; 0 before attempt 1.
std::uint64_t backoff_delay_ms(std::uint64_t base_ms, std::uint32_t attempt);

// By key, the StateMutation encoding of what the transitions made on behalf
// of `action_id`; of two changes to one key the later wins.
halyn_core::json::JsonMap attempt_mutations(std::vector<halyn_state::StateTransition> transitions,
                                            std::string_view action_id);

}  // namespace halyn_engine::executor
