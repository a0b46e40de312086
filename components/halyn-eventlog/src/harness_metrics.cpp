#include "halyn/eventlog/harness_metrics.hpp"

#include <limits>
#include <string>

#include "data_entries.hpp"
#include "halyn/eventlog/event_lines.hpp"
#include "halyn/core/saturating.hpp"

namespace halyn_eventlog::harness_metrics {

namespace saturating = halyn_core::saturating;

namespace json = halyn_core::json;
using detail::string_entry_is;

const json::Record<TrajectoryEfficiency>& json_record(std::type_identity<TrajectoryEfficiency>) {
  using T = TrajectoryEfficiency;
  static const json::Record<T> record("TrajectoryEfficiency", {
      json::field("attempts_total", &T::attempts_total).or_default(),
      json::field("actions_succeeded", &T::actions_succeeded).or_default(),
      json::field("failed_attempts", &T::failed_attempts).or_default(),
      json::field("total_tokens", &T::total_tokens).or_default(),
      json::field("total_cost_usd", &T::total_cost_usd).or_default(),
      json::field("wall_clock_ms", &T::wall_clock_ms).or_default(),
      json::field("model_calls", &T::model_calls).or_default(),
      json::field("success_rate", &T::success_rate).null_when_none(),
  });
  return record;
}

const json::Record<VerificationStrength>& json_record(std::type_identity<VerificationStrength>) {
  using T = VerificationStrength;
  static const json::Record<T> record("VerificationStrength", {
      json::field("actions_validated", &T::actions_validated).or_default(),
      json::field("actions_rejected", &T::actions_rejected).or_default(),
      json::field("policy_violations", &T::policy_violations).or_default(),
      json::field("rejection_rate", &T::rejection_rate).null_when_none(),
  });
  return record;
}

const json::Record<Recovery>& json_record(std::type_identity<Recovery>) {
  using T = Recovery;
  static const json::Record<T> record("Recovery", {
      json::field("replan_attempts", &T::replan_attempts).or_default(),
      json::field("replan_rejected", &T::replan_rejected).or_default(),
      json::field("replan_exhausted", &T::replan_exhausted).or_default(),
      json::field("retries", &T::retries).or_default(),
      json::field("branch_decisions", &T::branch_decisions).or_default(),
      json::field("alternatives_rejected", &T::alternatives_rejected).or_default(),
  });
  return record;
}

const json::Record<StateConsistency>& json_record(std::type_identity<StateConsistency>) {
  using T = StateConsistency;
  static const json::Record<T> record("StateConsistency", {
      json::field("state_changes", &T::state_changes).or_default(),
      json::field("snapshots", &T::snapshots).or_default(),
      json::field("rollbacks", &T::rollbacks).or_default(),
  });
  return record;
}

const json::Record<Safety>& json_record(std::type_identity<Safety>) {
  using T = Safety;
  static const json::Record<T> record("Safety", {
      json::field("permission_decisions", &T::permission_decisions).or_default(),
      json::field("escalations", &T::escalations).or_default(),
      json::field("denials", &T::denials).or_default(),
      json::field("approvals_recorded", &T::approvals_recorded).or_default(),
      json::field("approvals_rejected", &T::approvals_rejected).or_default(),
  });
  return record;
}

const json::Record<Replayability>& json_record(std::type_identity<Replayability>) {
  using T = Replayability;
  static const json::Record<T> record("Replayability", {
      json::field("total_events", &T::total_events).or_default(),
      json::field("state_effects_captured", &T::state_effects_captured).or_default(),
  });
  return record;
}

const json::Record<HarnessMetrics>& json_record(std::type_identity<HarnessMetrics>) {
  using T = HarnessMetrics;
  static const json::Record<T> record("HarnessMetrics", {
      json::field("trajectory_efficiency", &T::trajectory_efficiency).or_default(),
      json::field("verification_strength", &T::verification_strength).or_default(),
      json::field("recovery", &T::recovery).or_default(),
      json::field("state_consistency", &T::state_consistency).or_default(),
      json::field("safety", &T::safety).or_default(),
      json::field("replayability", &T::replayability).or_default(),
      json::field("parse_errors", &T::parse_errors).or_default(),
      json::field("task_pass_rate", &T::task_pass_rate),
      json::field("task_pass_denominator", &T::task_pass_denominator),
      json::field("tasks_unrunnable", &T::tasks_unrunnable),
  });
  return record;
}

namespace {

std::optional<double> ratio(std::uint64_t part, std::uint64_t whole) {
  if (whole == 0) return std::nullopt;
  return static_cast<double>(part) / static_cast<double>(whole);
}

// Takes events one at a time so that JSON Lines input never has to be held
// as a whole list of events.
class Meter {
 public:
  void add(const Event& event) {
    meter(event);
    count(event);
  }

  HarnessMetrics finish() && {
    auto& trajectory = metrics_.trajectory_efficiency;
    trajectory.total_tokens = saturating::add(tokens_in_, tokens_out_);
    trajectory.attempts_total = saturating::add(trajectory.actions_succeeded, trajectory.failed_attempts);
    trajectory.success_rate = ratio(trajectory.actions_succeeded, trajectory.attempts_total);
    auto& verification = metrics_.verification_strength;
    verification.rejection_rate = ratio(
        verification.actions_rejected, saturating::add(verification.actions_validated, verification.actions_rejected));
    return std::move(metrics_);
  }

 private:
  void meter(const Event& event) {
    if (auto tokens = event.tokens_in()) tokens_in_ = saturating::add(tokens_in_, *tokens);
    if (auto tokens = event.tokens_out()) tokens_out_ = saturating::add(tokens_out_, *tokens);
    if (auto duration = event.duration_ms()) metrics_.trajectory_efficiency.wall_clock_ms += *duration;
    if (auto cost = event.cost_usd()) metrics_.trajectory_efficiency.total_cost_usd += *cost;
  }

  void count(const Event& event) {
    static const std::string kGateDecisionKey = "gate_decision";
    static const std::string kApprovalKey = "approval";
    ++metrics_.replayability.total_events;
    auto& m = metrics_;
    switch (event.kind) {
      case EventKind::action_succeeded: ++m.trajectory_efficiency.actions_succeeded; break;
      case EventKind::action_failed: ++m.trajectory_efficiency.failed_attempts; break;
      case EventKind::inference_metered: ++m.trajectory_efficiency.model_calls; break;
      case EventKind::action_validated: ++m.verification_strength.actions_validated; break;
      case EventKind::action_rejected: ++m.verification_strength.actions_rejected; break;
      case EventKind::policy_violation: ++m.verification_strength.policy_violations; break;
      case EventKind::replan_attempted: ++m.recovery.replan_attempts; break;
      case EventKind::replan_rejected: ++m.recovery.replan_rejected; break;
      case EventKind::replan_exhausted: ++m.recovery.replan_exhausted; break;
      case EventKind::action_retrying: ++m.recovery.retries; break;
      case EventKind::branch_decision: ++m.recovery.branch_decisions; break;
      case EventKind::alternative_rejected: ++m.recovery.alternatives_rejected; break;
      case EventKind::state_changed:
        ++m.state_consistency.state_changes;
        m.replayability.state_effects_captured = true;
        break;
      case EventKind::state_snapshot:
        ++m.state_consistency.snapshots;
        m.replayability.state_effects_captured = true;
        break;
      case EventKind::state_rollback: ++m.state_consistency.rollbacks; break;
      case EventKind::permission_decision:
        ++m.safety.permission_decisions;
        if (string_entry_is(event, kGateDecisionKey, "deny")) ++m.safety.denials;
        if (string_entry_is(event, kGateDecisionKey, "needs_approval")) ++m.safety.escalations;
        break;
      case EventKind::approval_recorded:
        ++m.safety.approvals_recorded;
        if (string_entry_is(event, kApprovalKey, "rejected")) ++m.safety.approvals_rejected;
        break;
      default: break;
    }
  }

  HarnessMetrics metrics_;
  std::uint64_t tokens_in_ = 0;
  std::uint64_t tokens_out_ = 0;
};

}  // namespace

HarnessMetrics compute_harness_metrics(std::span<const Event> events) {
  Meter meter;
  for (const Event& event : events) meter.add(event);
  return std::move(meter).finish();
}

HarnessMetrics compute_from_jsonl(std::string_view text) {
  Meter meter;
  EventLineReader lines(text);
  while (auto event = lines.next()) meter.add(*event);
  HarnessMetrics metrics = std::move(meter).finish();
  metrics.parse_errors = lines.parse_errors();
  return metrics;
}

}  // namespace halyn_eventlog::harness_metrics
