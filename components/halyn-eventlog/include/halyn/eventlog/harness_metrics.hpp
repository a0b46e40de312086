// Harness-level evaluation metrics of one agent session, computed offline
// from its recorded events: how efficient the trajectory was, how strongly
// proposals were verified, how much recovery happened, whether state changes
// were captured, what the safety gates decided and whether the log can drive
// a replay.
//
// The computation never fails: lines of JSON Lines input that are not events
// only raise `parse_errors`, and data values of the wrong type (a string
// duration, a fractional token count, a non-string gate decision) are
// ignored for the metric that reads them. Data checks are exact and
// case-sensitive. The two rates are absent, never 0 or NaN, when their
// denominator is 0.
//
// JSON form: one object with the fields in declared order, each group nested
// under its name. The rates are always written (null when absent) and
// `parse_errors` always; the three task fields only when present, so a
// computed record never holds them. Reading accepts every field of the
// record and of each group as optional (counts 0, optional values absent,
// null only for those, a missing group all zeros), skips unknown keys,
// refuses a key given twice and counts that are not non-negative integers,
// and also takes the record or a group as an array of its field values in
// declared order.
//
// Thread-safety: pure functions over their arguments; the records are values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "halyn/core/record.hpp"
#include "halyn/eventlog/event.hpp"

namespace halyn_eventlog::harness_metrics {

struct TrajectoryEfficiency {
  std::uint64_t attempts_total = 0;  // actions_succeeded + failed_attempts
  std::uint64_t actions_succeeded = 0;
  std::uint64_t failed_attempts = 0;
  // Tokens in plus tokens out over every event; each total and the sum
  // saturate at the largest 64-bit count.
  std::uint64_t total_tokens = 0;
  double total_cost_usd = 0;
  double wall_clock_ms = 0;
  std::uint64_t model_calls = 0;
  std::optional<double> success_rate;  // actions_succeeded / attempts_total
};

struct VerificationStrength {
  std::uint64_t actions_validated = 0;
  std::uint64_t actions_rejected = 0;
  std::uint64_t policy_violations = 0;
  std::optional<double> rejection_rate;  // rejected / (validated + rejected)
};

struct Recovery {
  std::uint64_t replan_attempts = 0;
  std::uint64_t replan_rejected = 0;
  std::uint64_t replan_exhausted = 0;
  std::uint64_t retries = 0;
  std::uint64_t branch_decisions = 0;
  std::uint64_t alternatives_rejected = 0;
};

struct StateConsistency {
  std::uint64_t state_changes = 0;
  std::uint64_t snapshots = 0;
  std::uint64_t rollbacks = 0;
};

struct Safety {
  std::uint64_t permission_decisions = 0;
  std::uint64_t escalations = 0;  // gate decision "needs_approval"
  std::uint64_t denials = 0;      // gate decision "deny"
  std::uint64_t approvals_recorded = 0;
  std::uint64_t approvals_rejected = 0;  // approval "rejected"
};

struct Replayability {
  std::uint64_t total_events = 0;  // for JSON Lines: the lines that read
  bool state_effects_captured = false;
};

struct HarnessMetrics {
  TrajectoryEfficiency trajectory_efficiency;
  VerificationStrength verification_strength;
  Recovery recovery;
  StateConsistency state_consistency;
  Safety safety;
  Replayability replayability;
  std::uint64_t parse_errors = 0;
  // Filled by a caller that ran a task suite; never computed here.
  std::optional<double> task_pass_rate;
  std::optional<std::uint64_t> task_pass_denominator;
  std::optional<std::uint64_t> tasks_unrunnable;
};

const halyn_core::json::Record<TrajectoryEfficiency>& json_record(std::type_identity<TrajectoryEfficiency>);
const halyn_core::json::Record<VerificationStrength>& json_record(std::type_identity<VerificationStrength>);
const halyn_core::json::Record<Recovery>& json_record(std::type_identity<Recovery>);
const halyn_core::json::Record<StateConsistency>& json_record(std::type_identity<StateConsistency>);
const halyn_core::json::Record<Safety>& json_record(std::type_identity<Safety>);
const halyn_core::json::Record<Replayability>& json_record(std::type_identity<Replayability>);
const halyn_core::json::Record<HarnessMetrics>& json_record(std::type_identity<HarnessMetrics>);

// The metrics of `events`, taken in log order; `parse_errors` is 0.
HarnessMetrics compute_harness_metrics(std::span<const Event> events);

// The metrics of the events on the lines of `text` (see event_lines.hpp),
// with `parse_errors` counting the lines that did not read.
HarnessMetrics compute_from_jsonl(std::string_view text);

}  // namespace halyn_eventlog::harness_metrics
