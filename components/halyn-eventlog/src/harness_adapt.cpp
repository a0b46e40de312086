#include "halyn/eventlog/harness_adapt.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "halyn/core/text.hpp"
#include "data_entries.hpp"
#include "halyn/eventlog/event_lines.hpp"

namespace halyn_eventlog::harness_adapt {

namespace json = halyn_core::json;
using detail::bool_entry_is;
using detail::string_entry_is;

const json::Enumeration<InterventionLayer>& json_enum(std::type_identity<InterventionLayer>) {
  static const json::Enumeration<InterventionLayer> layers({
      {InterventionLayer::environment_contract, "environment_contract"},
      {InterventionLayer::action_realization, "action_realization"},
      {InterventionLayer::trajectory_regulation, "trajectory_regulation"},
      {InterventionLayer::procedural_skill, "procedural_skill"},
  });
  return layers;
}

const json::Record<HarnessIntervention>& json_record(std::type_identity<HarnessIntervention>) {
  using T = HarnessIntervention;
  static const json::Record<T> record("HarnessIntervention", {
      json::field("layer", &T::layer),
      json::field("target", &T::target),
      json::field("trigger", &T::trigger),
      json::field("intervention", &T::intervention),
      json::field("evidence_count", &T::evidence_count),
  });
  return record;
}

const json::Record<AdaptationReport>& json_record(std::type_identity<AdaptationReport>) {
  using T = AdaptationReport;
  static const json::Record<T> record("AdaptationReport", {
      json::field("interventions", &T::interventions).or_default(),
      json::field("parse_errors", &T::parse_errors).or_default(),
  });
  return record;
}

std::string error_text(const Event& event) {
  static const std::array<std::string, 4> kKeys = {"error", "message", "reason", "trajectory_persist_error"};
  std::string text;
  bool first = true;
  for (const auto& key : kKeys) {
    auto found = event.data.find(key);
    if (found == event.data.end() || !found->second.is_string()) continue;
    if (!first) text += "; ";
    text += found->second.get_ref<const std::string&>();
    first = false;
  }
  return text;
}

namespace {

// Fragments of an error text (lower-cased) that point at a malformed call
// rather than a runtime failure.
constexpr std::array<std::string_view, 8> kStructuralFragments = {
    "no tool", "not registered", "param", "schema", "required", "type mismatch", "invalid argument", "unknown tool",
};

bool is_structural(const std::string& recorded) {
  if (recorded.empty()) return false;
  const std::string lowered = halyn_core::to_lowercase(recorded);
  return std::ranges::any_of(kStructuralFragments,
                             [&](std::string_view fragment) { return lowered.find(fragment) != std::string::npos; });
}

struct ErrorTally {
  std::uint64_t count = 0;
  std::string text;  // the first non-empty error text

  void add(const Event& event) {
    ++count;
    if (text.empty()) text = error_text(event);
  }
};

// The turn outcomes in the order they are emitted.
enum class TurnOutcome { truncated_completion, stalled, max_turns };
constexpr std::array<std::string_view, 3> kTurnOutcomeNames = {"truncated_completion", "stalled", "max_turns"};
constexpr std::array<std::string_view, 3> kTurnOutcomeInterventions = {
    "recurring truncated completion accepted as done — detect stop_reason==length/thinking_truncated and continue "
    "the turn (prompt the model to finish / raise per-turn max_tokens) instead of treating a cut-off empty answer "
    "as success",
    "recurring stall on repeated non-progressing actions — strengthen the no-progress detector (args-hash / state "
    "digest, not an exact tool-call signature)",
    "recurring turn-cap exhaustion — set a no_progress_turns bound so a non-progressing run is cut off early, and "
    "surface 'capped' distinctly from a real finish",
};

// The tallies of one call, taken one event at a time so that JSON Lines
// input never has to be held as a whole list of events.
class Tallies {
 public:
  void add(const Event& event) {
    static const std::string kMet = "met";
    static const std::string kGrounded = "grounded";
    static const std::string kWasTruncated = "was_truncated";
    static const std::string kDecision = "decision";
    switch (event.kind) {
      case EventKind::action_rejected:
        if (event.action_id) ++rejections_[*event.action_id];
        break;
      case EventKind::action_failed:
        if (event.action_id) failures_[*event.action_id].add(event);
        break;
      case EventKind::action_retrying:
        if (event.action_id) ++retries_[*event.action_id];
        break;
      case EventKind::replan_exhausted:
        exhaustions_[event.proposal_id.value_or("unknown")].add(event);
        break;
      case EventKind::goal_evaluated:
        if (bool_entry_is(event, kMet, true) && bool_entry_is(event, kGrounded, false)) ++ungrounded_completions_;
        break;
      case EventKind::turn_completed:
        if (bool_entry_is(event, kWasTruncated, true)) {
          ++turn_outcomes_[static_cast<std::size_t>(TurnOutcome::truncated_completion)];
        } else if (string_entry_is(event, kDecision, "stalled")) {
          ++turn_outcomes_[static_cast<std::size_t>(TurnOutcome::stalled)];
        } else if (string_entry_is(event, kDecision, "max_turns")) {
          ++turn_outcomes_[static_cast<std::size_t>(TurnOutcome::max_turns)];
        }
        break;
      default: break;
    }
  }

  std::vector<HarnessIntervention> emit(std::uint64_t min_occurrences) const {
    const std::uint64_t threshold = std::max<std::uint64_t>(min_occurrences, 1);
    std::vector<HarnessIntervention> out;
    auto push = [&](InterventionLayer layer, std::string target, std::string trigger, std::string intervention,
                    std::uint64_t count) {
      out.push_back({layer, std::move(target), std::move(trigger), std::move(intervention), count});
    };

    for (const auto& [id, count] : rejections_) {
      if (count < threshold) continue;
      push(InterventionLayer::environment_contract, id,
           fmt::format("action '{}' rejected before execution {}×", id, count),
           fmt::format("calibrate the tool contract/permission for '{}' so the model stops proposing a disallowed or "
                       "ill-formed call (clarify the description/constraints up front)",
                       id),
           count);
    }
    for (const auto& [id, tally] : failures_) {
      if (tally.count < threshold) continue;
      auto trigger = fmt::format("action '{}' failed {}×", id, tally.count);
      if (is_structural(tally.text)) {
        push(InterventionLayer::action_realization, id, std::move(trigger),
             fmt::format("add an action-realization fixup for '{}' (normalize params / tool name) — recurring "
                         "structural error: {}",
                         id, tally.text),
             tally.count);
      } else {
        push(InterventionLayer::trajectory_regulation, id, std::move(trigger),
             fmt::format("add a recovery/circuit-breaker for '{}' — it fails at runtime repeatedly{}", id,
                         tally.text.empty() ? std::string() : ": " + tally.text),
             tally.count);
      }
    }
    for (const auto& [id, count] : retries_) {
      if (count < threshold) continue;
      push(InterventionLayer::trajectory_regulation, id, fmt::format("action '{}' retried {}×", id, count),
           fmt::format("cap retries for '{}' and route to replan/alternative instead of thrashing", id), count);
    }
    for (const auto& [key, tally] : exhaustions_) {
      if (tally.count < threshold) continue;
      push(InterventionLayer::trajectory_regulation, "proposal:" + key,
           fmt::format("replanning exhausted {}× for proposal '{}'", tally.count, key),
           fmt::format("revisit the goal/contract or seed a procedural skill — replanning repeatedly gives up{}",
                       tally.text.empty() ? std::string() : " (" + tally.text + ")"),
           tally.count);
    }
    if (ungrounded_completions_ >= threshold) {
      push(InterventionLayer::trajectory_regulation, "completion-claim",
           fmt::format("agent reported completion but the runtime could not ground it {}×", ungrounded_completions_),
           "recurring ungrounded completion — gate termination on tool-receipt/exit-code ground truth (not the "
           "model's summary), or require a deterministic `--until` check so a false-completion cannot end the run",
           ungrounded_completions_);
    }
    for (std::size_t i = 0; i < turn_outcomes_.size(); ++i) {
      if (turn_outcomes_[i] < threshold) continue;
      push(InterventionLayer::trajectory_regulation, fmt::format("turn-completion:{}", kTurnOutcomeNames[i]),
           fmt::format("assistant loop terminated as '{}' {}×", kTurnOutcomeNames[i], turn_outcomes_[i]),
           std::string(kTurnOutcomeInterventions[i]), turn_outcomes_[i]);
    }

    std::ranges::stable_sort(out, [](const HarnessIntervention& a, const HarnessIntervention& b) {
      if (a.evidence_count != b.evidence_count) return a.evidence_count > b.evidence_count;
      return a.target < b.target;
    });
    return out;
  }

 private:
  std::unordered_map<std::string, std::uint64_t> rejections_;
  std::unordered_map<std::string, ErrorTally> failures_;
  std::unordered_map<std::string, std::uint64_t> retries_;
  std::unordered_map<std::string, ErrorTally> exhaustions_;
  std::uint64_t ungrounded_completions_ = 0;
  std::array<std::uint64_t, 3> turn_outcomes_{};
};

}  // namespace

AdaptationReport diagnose(std::span<const Event> events, std::uint64_t min_occurrences) {
  Tallies tallies;
  for (const Event& event : events) tallies.add(event);
  return {tallies.emit(min_occurrences), 0};
}

AdaptationReport diagnose_from_jsonl(std::string_view text, std::uint64_t min_occurrences) {
  Tallies tallies;
  EventLineReader lines(text);
  while (auto event = lines.next()) tallies.add(*event);
  return {tallies.emit(min_occurrences), lines.parse_errors()};
}

}  // namespace halyn_eventlog::harness_adapt
