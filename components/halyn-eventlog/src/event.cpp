#include "halyn/eventlog/event.hpp"

#include <string_view>

namespace halyn_eventlog {

namespace json = halyn_core::json;

const json::Enumeration<EventKind>& json_enum(std::type_identity<EventKind>) {
  static const json::Enumeration<EventKind> kinds({
      {EventKind::run_started, "run_started"},
      {EventKind::run_cancellation_requested, "run_cancellation_requested"},
      {EventKind::run_cancellation_result, "run_cancellation_result"},
      {EventKind::proposal_received, "proposal_received"},
      {EventKind::proposal_completed, "proposal_completed"},
      {EventKind::action_validated, "action_validated"},
      {EventKind::action_rejected, "action_rejected"},
      {EventKind::action_executing, "action_executing"},
      {EventKind::action_succeeded, "action_succeeded"},
      {EventKind::action_failed, "action_failed"},
      {EventKind::action_skipped, "action_skipped"},
      {EventKind::action_retrying, "action_retrying"},
      {EventKind::action_deduplicated, "action_deduplicated"},
      {EventKind::policy_violation, "policy_violation"},
      {EventKind::state_changed, "state_changed"},
      {EventKind::state_snapshot, "state_snapshot"},
      {EventKind::state_committed, "state_committed"},
      {EventKind::state_rollback, "state_rollback"},
      {EventKind::skill_distilled, "skill_distilled"},
      {EventKind::skill_evolved, "skill_evolved"},
      {EventKind::skill_deprecated, "skill_deprecated"},
      {EventKind::evolution_triggered, "evolution_triggered"},
      {EventKind::candidate_promoted, "candidate_promoted"},
      {EventKind::candidate_rejected, "candidate_rejected"},
      {EventKind::consolidated, "consolidated"},
      {EventKind::proactive_memory_maintained, "proactive_memory_maintained"},
      {EventKind::proactive_memory_intervention, "proactive_memory_intervention"},
      {EventKind::replan_attempted, "replan_attempted"},
      {EventKind::replan_proposal_received, "replan_proposal_received"},
      {EventKind::replan_rejected, "replan_rejected"},
      {EventKind::replan_exhausted, "replan_exhausted"},
      {EventKind::voice_fast_turn_started, "voice_fast_turn_started"},
      {EventKind::voice_fast_turn_ended, "voice_fast_turn_ended"},
      {EventKind::voice_sidecar_resolved, "voice_sidecar_resolved"},
      {EventKind::voice_sidecar_failed, "voice_sidecar_failed"},
      {EventKind::voice_sidecar_timed_out, "voice_sidecar_timed_out"},
      {EventKind::voice_turn_cancelled, "voice_turn_cancelled"},
      {EventKind::voice_bridge_played, "voice_bridge_played"},
      {EventKind::gate_accepted, "gate_accepted"},
      {EventKind::gate_rejected, "gate_rejected"},
      {EventKind::model_fallback, "model_fallback"},
      {EventKind::session_scope, "session_scope"},
      {EventKind::permission_decision, "permission_decision"},
      {EventKind::approval_recorded, "approval_recorded"},
      {EventKind::branch_decision, "branch_decision"},
      {EventKind::alternative_rejected, "alternative_rejected"},
      {EventKind::inference_metered, "inference_metered"},
      {EventKind::transaction_conflict, "transaction_conflict"},
      {EventKind::admission_gate_decision, "admission_gate_decision"},
      {EventKind::tool_receipt_hallucination, "tool_receipt_hallucination"},
      {EventKind::goal_evaluated, "goal_evaluated"},
      {EventKind::turn_completed, "turn_completed"},
      {EventKind::run_completed, "run_completed"},
  });
  return kinds;
}

const json::Record<Event>& json_record(std::type_identity<Event>) {
  static const json::Record<Event> record("Event", {
      json::field("kind", &Event::kind),
      json::field("run_id", &Event::run_id),
      json::field("client_id", &Event::client_id),
      json::field("policy_session_id", &Event::policy_session_id),
      json::field("action_id", &Event::action_id),
      json::field("proposal_id", &Event::proposal_id),
      json::field("data", &Event::data).or_default(),
      json::field("timestamp", &Event::timestamp).or_else(halyn_core::DateTime::now),
      json::field("prev_hash", &Event::prev_hash),
      json::field("hash", &Event::hash),
  });
  return record;
}

namespace {

const json::Json* entry(const EventData& data, std::string_view key) {
  auto found = data.find(key);
  return found == data.end() ? nullptr : &found->second;
}

std::optional<std::uint64_t> count_entry(const EventData& data, std::string_view key) {
  const json::Json* value = entry(data, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

std::optional<double> number_entry(const EventData& data, std::string_view key) {
  const json::Json* value = entry(data, key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

}  // namespace

std::optional<std::uint64_t> Event::tokens_in() const { return count_entry(data, kTokensInKey); }
std::optional<std::uint64_t> Event::tokens_out() const { return count_entry(data, kTokensOutKey); }
std::optional<double> Event::duration_ms() const { return number_entry(data, kDurationMsKey); }
std::optional<double> Event::cost_usd() const { return number_entry(data, kCostUsdKey); }

}  // namespace halyn_eventlog
