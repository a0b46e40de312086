// The record of one thing that happened while the engines ran, and the
// vocabulary of what can happen.
//
// Events are made only by the event log (event_log.hpp), which stamps each
// with its time, the ids of the run it is bound to and, when it keeps a hash
// chain, `prev_hash` and `hash`. The journal stores each event as one line of
// its JSON form; harness analyses read such lines back.
//
// JSON form: one object whose members follow the field order below. The
// optional ids and the two hashes are left out when absent (never null);
// `data` is always written ({} when empty); `timestamp` is RFC 3339 UTC
// ending in "Z". Reading skips unknown members, requires `kind`, reads null
// ids as absent, a missing `data` as {} and a missing `timestamp` as the
// reading time; a timestamp with any offset is converted to UTC.
//
// Thread-safety: value types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "halyn/core/datetime.hpp"
#include "halyn/core/record.hpp"
#include "halyn/eventlog/event_data.hpp"

namespace halyn_eventlog {

// What happened. The declaration order is the kinds' order (0 to 52): it is
// also the order the reader lists them in when it refuses an unknown kind.
enum class EventKind {
  run_started,
  run_cancellation_requested,
  run_cancellation_result,
  proposal_received,
  proposal_completed,
  action_validated,
  action_rejected,
  action_executing,
  action_succeeded,
  action_failed,
  action_skipped,
  action_retrying,
  action_deduplicated,
  policy_violation,
  state_changed,
  state_snapshot,
  state_committed,
  state_rollback,
  skill_distilled,
  skill_evolved,
  skill_deprecated,
  evolution_triggered,
  candidate_promoted,
  candidate_rejected,
  consolidated,
  proactive_memory_maintained,
  proactive_memory_intervention,
  replan_attempted,
  replan_proposal_received,
  replan_rejected,
  replan_exhausted,
  voice_fast_turn_started,
  voice_fast_turn_ended,
  voice_sidecar_resolved,
  voice_sidecar_failed,
  voice_sidecar_timed_out,
  voice_turn_cancelled,
  voice_bridge_played,
  gate_accepted,
  gate_rejected,
  model_fallback,
  session_scope,
  permission_decision,
  approval_recorded,
  branch_decision,
  alternative_rejected,
  inference_metered,
  transaction_conflict,
  admission_gate_decision,
  tool_receipt_hallucination,
  goal_evaluated,
  turn_completed,
  run_completed,
};

const halyn_core::json::Enumeration<EventKind>& json_enum(std::type_identity<EventKind>);

// The `data` keys of the metering figures.
inline constexpr std::string_view kDurationMsKey = "duration_ms";
inline constexpr std::string_view kTokensInKey = "tokens_in";
inline constexpr std::string_view kTokensOutKey = "tokens_out";
inline constexpr std::string_view kCostUsdKey = "cost_usd";

struct Event {
  EventKind kind{};
  // Copied from the log's binding: all absent without one.
  std::optional<std::string> run_id;
  std::optional<std::string> client_id;
  std::optional<std::string> policy_session_id;
  std::optional<std::string> action_id;
  std::optional<std::string> proposal_id;
  // Free-form details owned by the appending engine.
  EventData data;
  halyn_core::DateTime timestamp;
  // Present exactly when the log's hash chain was on at the append; the
  // first event of a chain has an empty `prev_hash`.
  std::optional<std::string> prev_hash;
  std::optional<std::string> hash;

  // Metering figures read out of `data`. The token counts only when held as
  // a JSON integer of 0 or more (not 12.0, -3 or "12"); the duration and the
  // cost for any JSON number, as a double.
  std::optional<std::uint64_t> tokens_in() const;
  std::optional<std::uint64_t> tokens_out() const;
  std::optional<double> duration_ms() const;
  std::optional<double> cost_usd() const;
};

const halyn_core::json::Record<Event>& json_record(std::type_identity<Event>);

}  // namespace halyn_eventlog
