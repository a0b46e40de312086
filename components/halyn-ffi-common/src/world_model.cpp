#include "halyn/ffi_common/world_model.hpp"

#include <unordered_map>
#include <utility>
#include <vector>

#include "halyn/eventlog/event_lines.hpp"
#include "halyn/ir/proposal.hpp"
#include "halyn/verify/cwm.hpp"

namespace halyn_ffi_common::cwm {
namespace {

using halyn_core::json::Json;
using halyn_core::json::JsonMap;
using halyn_verify::cwm::ModelError;
using halyn_verify::cwm::PredictionOutcome;
using halyn_verify::cwm::Transition;
using GatedPredictions = std::unordered_map<std::string, halyn_verify::cwm::GatedPrediction>;

enum class PredictionErrc { not_an_object };

constexpr std::string_view error_format(PredictionErrc e) {
  switch (e) {
    case PredictionErrc::not_an_object: return "prediction is not an object: {}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(PredictionErrc) { return halyn_core::FailureClass::invalid_input; }

constexpr std::string_view kUntextedError = "error";

PredictionOutcome outcome_of(Json prediction) {
  if (!prediction.is_object()) {
    return ModelError{halyn_core::make_error(PredictionErrc::not_an_object, halyn_core::json::write(prediction)).message};
  }
  if (auto error = prediction.find("error"); error != prediction.end()) {
    return ModelError{error->is_string() ? error->get<std::string>() : std::string(kUntextedError)};
  }
  JsonMap state;
  for (auto it = prediction.begin(); it != prediction.end(); ++it) state.insert_or_assign(it.key(), std::move(*it));
  return state;
}

// The action a transition records for an event.
Json action_of(const std::optional<std::string>& action_id, const std::optional<JsonMap>& actions) {
  if (!action_id) return nullptr;
  if (actions) {
    if (auto mapped = actions->find(*action_id); mapped != actions->end()) return mapped->second;
  }
  return Json::object({{"id", *action_id}});
}

}  // namespace

CheckBridgeResult<std::string> transitions_from_events(std::string_view events_jsonl, OptionalText initial_state_json,
                                                       OptionalText actions_json) {
  HALYN_ASSIGN_OR_RETURN(auto initial_state, from_json_opt<JsonMap>("initial_state", initial_state_json));
  HALYN_ASSIGN_OR_RETURN(const auto actions, from_json_opt<JsonMap>("actions", actions_json));
  JsonMap state = std::move(initial_state).value_or(JsonMap{});
  std::vector<Transition> transitions;
  halyn_eventlog::EventLineReader reader(events_jsonl);
  while (auto event = reader.next()) {
    if (event->kind != halyn_eventlog::EventKind::state_changed) continue;
    auto changes = event->data.find("changes");
    if (changes == event->data.end() || !changes->second.is_object()) continue;
    Transition& step = transitions.emplace_back();
    step.state_before = state;
    const Json& written = changes->second;
    for (auto it = written.begin(); it != written.end(); ++it) state.insert_or_assign(it.key(), *it);
    step.state_after = state;
    step.action = action_of(event->action_id, actions);
  }
  return to_json(transitions);
}

CheckBridgeResult<std::string> score(std::string_view transitions_json, std::string_view predictions_json) {
  HALYN_ASSIGN_OR_RETURN(const auto transitions, from_json<std::vector<Transition>>("transitions", transitions_json));
  HALYN_ASSIGN_OR_RETURN(auto predictions, from_json<std::vector<Json>>("predictions", predictions_json));
  std::vector<PredictionOutcome> outcomes;
  outcomes.reserve(predictions.size());
  for (auto& prediction : predictions) outcomes.push_back(outcome_of(std::move(prediction)));
  HALYN_ASSIGN_OR_RETURN(const auto report, halyn_verify::cwm::score_predictions(transitions, outcomes));
  return to_json(report);
}

CheckBridgeResult<std::string> simulate_with_predictions(std::string_view proposal_json,
                                                         OptionalText initial_state_json,
                                                         std::string_view predictions_json, double min_accuracy) {
  HALYN_ASSIGN_OR_RETURN(const auto proposal, from_json<halyn_ir::ActionProposal>("proposal", proposal_json));
  HALYN_ASSIGN_OR_RETURN(const auto state, from_json_opt<JsonMap>("initial_state", initial_state_json));
  HALYN_ASSIGN_OR_RETURN(auto predictions, from_json<GatedPredictions>("predictions", predictions_json));
  const halyn_verify::cwm::GatedEffectModel model(std::move(predictions), min_accuracy);
  return to_json(halyn_verify::cwm::simulate_with_model(proposal, state ? &*state : nullptr, model));
}

}  // namespace halyn_ffi_common::cwm
