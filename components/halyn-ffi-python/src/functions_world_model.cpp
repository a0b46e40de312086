// The module functions of the learned effect model: scoring its predictions,
// reading transitions from recorded events and simulating with it. Each runs
// one stateless bridge with the interpreter lock held and raises ValueError
// with the bridge's text.
#include <optional>
#include <string>

#include "bindings.hpp"
#include "halyn/ffi_common/world_model.hpp"
#include "machinery/docs.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

namespace cwm = halyn_ffi_common::cwm;

using Text = std::string;
using OptionalText = std::optional<std::string>;

const auto kCwmScore = function(lock_held, "cwm_score", arg<Text>("transitions_json"), arg<Text>("predictions_json"));
const auto kCwmTransitionsFromEvents = function(lock_held, "cwm_transitions_from_events", arg<Text>("events_jsonl"),
                                                opt<Text>("initial_state_json"), opt<Text>("actions_json"));
const auto kSimulateWithPredictions =
    function(lock_held, "simulate_with_predictions", arg<Text>("proposal_json"), arg<Text>("predictions_json"),
             arg<double>("min_accuracy"), opt<Text>("initial_state_json"));

}  // namespace

void bind_cwm_score_function(py::module_& m) {
  def_function(m, kCwmScore, kNoDescription, [](const Text& transitions, const Text& predictions) {
    return cwm::score(transitions, predictions);
  });
}

void bind_world_model_functions(py::module_& m) {
  def_function(m, kCwmTransitionsFromEvents, kNoDescription,
               [](const Text& events, const OptionalText& state, const OptionalText& actions) {
                 return cwm::transitions_from_events(events, optional_view(state), optional_view(actions));
               });
  def_function(m, kSimulateWithPredictions, kNoDescription,
               [](const Text& proposal, const Text& predictions, double min_accuracy, const OptionalText& state) {
                 return cwm::simulate_with_predictions(proposal, optional_view(state), predictions, min_accuracy);
               });
}

}  // namespace halyn_ffi_python
