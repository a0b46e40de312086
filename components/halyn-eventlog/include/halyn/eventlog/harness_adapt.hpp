// Typed, reusable fixes for the agent harness, diagnosed offline from the
// recurring failures recorded in an agent session's events.
//
// One pass tallies, keyed by id text alone (the same action id in two
// proposals adds up): rejections, failures and retries per action id,
// replanning exhaustions per proposal id ("unknown" without one), completions
// the runtime could not ground, and turn outcomes ("truncated_completion",
// "stalled", "max_turns"). Every tally that reaches the threshold yields one
// intervention whose `evidence_count` is its count, so one action id receives
// at most three (rejection, failure, retry). Failures and exhaustions keep the
// first non-empty error text among their events; the interventions quote it
// as recorded.
//
// The report lists interventions by `evidence_count` descending, then
// `target` in byte order; ties keep the order rejection, failure, retry,
// exhaustion, ungrounded completion, turn outcome. Data checks are exact and
// case-sensitive; events lacking the id a pattern needs, data of the wrong
// type and unreadable lines are ignored (the lines counted in
// `parse_errors`). The diagnosis never fails.
//
// JSON form (written only): {"interventions":[...],"parse_errors":n}, each
// intervention's fields in declared order, `layer` as its snake_case name.
//
// Thread-safety: pure functions over their arguments; the records are values.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/record.hpp"
#include "halyn/eventlog/event.hpp"

namespace halyn_eventlog::harness_adapt {

// The lifecycle layer a fix belongs to. The diagnosis emits the first three;
// `procedural_skill` belongs to the report's vocabulary only.
enum class InterventionLayer {
  environment_contract,
  action_realization,
  trajectory_regulation,
  procedural_skill,
};

const halyn_core::json::Enumeration<InterventionLayer>& json_enum(std::type_identity<InterventionLayer>);

struct HarnessIntervention {
  InterventionLayer layer{};
  // An action id, "proposal:<key>", "completion-claim" or
  // "turn-completion:<outcome>".
  std::string target;
  std::string trigger;       // the evidence in words, count included
  std::string intervention;  // the recommended change in words
  std::uint64_t evidence_count = 0;  // at least the threshold
};

struct AdaptationReport {
  std::vector<HarnessIntervention> interventions;
  std::uint64_t parse_errors = 0;
};

const halyn_core::json::Record<HarnessIntervention>& json_record(std::type_identity<HarnessIntervention>);
const halyn_core::json::Record<AdaptationReport>& json_record(std::type_identity<AdaptationReport>);

// The interventions that `events`, in log order, support at least
// `min_occurrences` times (below 1 counts as 1); `parse_errors` is 0.
AdaptationReport diagnose(std::span<const Event> events, std::uint64_t min_occurrences);

// `diagnose` over the events on the lines of `text` (see event_lines.hpp),
// with `parse_errors` counting the lines that did not read.
AdaptationReport diagnose_from_jsonl(std::string_view text, std::uint64_t min_occurrences);

// The string values among the data entries "error", "message", "reason" and
// "trajectory_persist_error", in that order, joined with "; " (empty strings
// included); empty when there are none.
std::string error_text(const Event& event);

}  // namespace halyn_eventlog::harness_adapt
