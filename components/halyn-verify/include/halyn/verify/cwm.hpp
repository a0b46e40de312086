// Letting a learned effect model stand in for declared effects, where it has
// proven accurate enough, and measuring that accuracy.
//
// An `EffectModel` predicts the values an action will set. The one model
// here, `GatedEffectModel`, hands out a stored prediction only when the
// prediction's recorded accuracy reaches a threshold. `simulate_with_model`
// walks a proposal over a `StaticState` applying the model's prediction
// where there is one and the action's declared effects otherwise.
// `score_predictions` compares predicted post-states with recorded
// transitions and reports the accuracy and every miss.
//
// Predictions and transitions are read through the record codec; reports
// are written and never read back. Everything is pure; a model is only read
// and may be shared between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "halyn/core/error.hpp"
#include "halyn/core/record.hpp"
#include "halyn/ir/proposal.hpp"
#include "halyn/verify/static_state.hpp"

namespace halyn_verify::cwm {

enum class ScoreErrc { length_mismatch };

constexpr std::string_view error_format(ScoreErrc e) {
  switch (e) {
    case ScoreErrc::length_mismatch: return "transitions ({}) and predictions ({}) differ in length";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(ScoreErrc) { return halyn_core::FailureClass::invalid_input; }

using ScoreError = halyn_core::Error<ScoreErrc>;

struct GatedPrediction {
  // The predicted values after the action, by state key.
  JsonMap effects;
  // The measured accuracy of this prediction, nominally in [0, 1].
  double accuracy = 0;
};

inline const auto& json_record(std::type_identity<GatedPrediction>) {
  using namespace halyn_core::json;
  static const Record<GatedPrediction> r("GatedPrediction", {
      field("effects", &GatedPrediction::effects),
      field("accuracy", &GatedPrediction::accuracy),
  });
  return r;
}

class EffectModel {
 public:
  virtual ~EffectModel() = default;
  // The values `action` is predicted to set, from `state` just before it;
  // none when the model has no usable prediction.
  virtual std::optional<JsonMap> predict(const halyn_ir::Action& action, const StaticState& state) const = 0;
};

struct GatedEffectModel final : EffectModel {
  // By action id, matched exactly.
  std::unordered_map<std::string, GatedPrediction> predictions;
  // A prediction passes when its accuracy is at least this; a NaN on either
  // side never passes.
  double min_accuracy = 0;

  GatedEffectModel(std::unordered_map<std::string, GatedPrediction> predictions, double min_accuracy)
      : predictions(std::move(predictions)), min_accuracy(min_accuracy) {}

  // Ignores `state`.
  std::optional<JsonMap> predict(const halyn_ir::Action& action, const StaticState& state) const override;
};

// The final known values after every action; nothing is checked, every
// action is applied. A state write always sets its key to its "value"
// (null when absent); then a prediction's values are set, or, without one,
// the declared effects are applied.
JsonMap simulate_with_model(const halyn_ir::ActionProposal& proposal, const JsonMap* initial_state,
                            const EffectModel& model);

// One recorded step. Only `action` and `state_after` take part in scoring.
struct Transition {
  JsonMap state_before;
  // The caller's record of the action, carried into failures as it is.
  Json action;
  JsonMap state_after;
};

inline const auto& json_record(std::type_identity<Transition>) {
  using namespace halyn_core::json;
  static const Record<Transition> r("Transition", {
      field("state_before", &Transition::state_before),
      field("action", &Transition::action),
      field("state_after", &Transition::state_after),
  });
  return r;
}

// A model that failed on one transition, with its text.
struct ModelError {
  std::string text;
};

// Per transition: the predicted post-state, or why the model gave none.
using PredictionOutcome = std::variant<JsonMap, ModelError>;

struct Failure {
  std::uint64_t index = 0;
  Json action;
  JsonMap expected;
  // Only for a wrong prediction.
  std::optional<JsonMap> predicted;
  // Only for a model error.
  std::optional<std::string> error;
};

inline const auto& json_record(std::type_identity<Failure>) {
  using namespace halyn_core::json;
  static const Record<Failure> r("Failure", {
      field("index", &Failure::index),
      field("action", &Failure::action),
      field("expected", &Failure::expected),
      field("predicted", &Failure::predicted),
      field("error", &Failure::error),
  });
  return r;
}

struct ScoreReport {
  std::uint64_t total = 0;
  std::uint64_t correct = 0;
  std::uint64_t errored = 0;
  // correct / total; 0 without transitions. Errors count as wrong.
  double accuracy = 0;
  // In transition order.
  std::vector<Failure> failures;
};

inline const auto& json_record(std::type_identity<ScoreReport>) {
  using namespace halyn_core::json;
  static const Record<ScoreReport> r("ScoreReport", {
      field("total", &ScoreReport::total),
      field("correct", &ScoreReport::correct),
      field("errored", &ScoreReport::errored),
      field("accuracy", &ScoreReport::accuracy),
      field("failures", &ScoreReport::failures),
  });
  return r;
}

// Fails only when the two lists differ in length. A prediction is correct
// when it has exactly the keys of `state_after`, each with a `values_equal`
// value.
halyn_core::Result<ScoreReport, ScoreError> score_predictions(std::span<const Transition> transitions,
                                                              std::span<const PredictionOutcome> outcomes);

// Numbers compare as doubles at every depth (2 equals 2.0, [1] equals
// [1.0]); arrays by position, objects by members; anything else must be the
// same JSON value. Unlike the expected-value rule of goals and the
// transaction check, which converts only top-level numbers.
bool values_equal(const Json& a, const Json& b);

}  // namespace halyn_verify::cwm
