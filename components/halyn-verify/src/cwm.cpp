#include "halyn/verify/cwm.hpp"

#include "halyn/ir/dag.hpp"

namespace halyn_verify::cwm {

std::optional<JsonMap> GatedEffectModel::predict(const halyn_ir::Action& action, const StaticState&) const {
  const auto entry = predictions.find(action.id);
  if (entry == predictions.end() || !(entry->second.accuracy >= min_accuracy)) return std::nullopt;
  return entry->second.effects;
}

JsonMap simulate_with_model(const halyn_ir::ActionProposal& proposal, const JsonMap* initial_state,
                            const EffectModel& model) {
  StaticState state(initial_state ? *initial_state : JsonMap{});
  for (const auto& level : halyn_ir::build_dag(proposal.actions)) {
    for (const auto i : level) {
      const auto& action = proposal.actions[i];
      auto prediction = model.predict(action, state);
      apply_state_write(action, state);
      if (!prediction) {
        apply_action_effects(action, state);
        continue;
      }
      for (auto& [key, value] : *prediction) state.set(key, std::move(value));
    }
  }
  return std::move(state.values);
}

bool values_equal(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!values_equal(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.items()) {
      const auto other = b.find(key);
      if (other == b.end() || !values_equal(value, *other)) return false;
    }
    return true;
  }
  return halyn_core::json::exactly_equal(a, b);
}

namespace {

bool same_state(const JsonMap& predicted, const JsonMap& expected) {
  if (predicted.size() != expected.size()) return false;
  for (const auto& [key, value] : predicted) {
    const auto other = expected.find(key);
    if (other == expected.end() || !values_equal(value, other->second)) return false;
  }
  return true;
}

}  // namespace

halyn_core::Result<ScoreReport, ScoreError> score_predictions(std::span<const Transition> transitions,
                                                              std::span<const PredictionOutcome> outcomes) {
  if (transitions.size() != outcomes.size()) {
    return halyn_core::fail(ScoreErrc::length_mismatch, transitions.size(), outcomes.size());
  }
  ScoreReport report;
  report.total = transitions.size();
  for (std::size_t i = 0; i < transitions.size(); ++i) {
    const auto& transition = transitions[i];
    Failure failure{.index = i, .action = transition.action, .expected = transition.state_after};
    if (const auto* error = std::get_if<ModelError>(&outcomes[i])) {
      ++report.errored;
      failure.error = error->text;
    } else {
      const auto& predicted = std::get<JsonMap>(outcomes[i]);
      if (same_state(predicted, transition.state_after)) {
        ++report.correct;
        continue;
      }
      failure.predicted = predicted;
    }
    report.failures.push_back(std::move(failure));
  }
  report.accuracy = report.total == 0 ? 0.0 : static_cast<double>(report.correct) / static_cast<double>(report.total);
  return report;
}

}  // namespace halyn_verify::cwm
