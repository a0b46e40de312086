// The module functions of the static proposal checks, the learned effect
// model and the proposal ranking: each runs one stateless bridge with the
// interpreter lock held and raises ValueError with the bridge's text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bindings.hpp"
#include "halyn/ffi_common/proposal_checks.hpp"
#include "halyn/ffi_common/proposal_ranking.hpp"
#include "halyn/ffi_common/world_model.hpp"
#include "machinery/docs.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

namespace checks = halyn_ffi_common::verify;
namespace cwm = halyn_ffi_common::cwm;

using Text = std::string;
using OptionalText = std::optional<std::string>;
using Names = std::vector<std::string>;

std::optional<std::string_view> view(const OptionalText& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

const auto kVerify = function("verify", arg<Text>("proposal_json"), opt<Text>("initial_state_json"),
                              opt<Names>("tool_names"), opt<std::uint64_t>("max_actions"),
                              opt<Text>("tool_schemas_json"));
const auto kSimulate = function("simulate", arg<Text>("proposal_json"), opt<Text>("initial_state_json"));
const auto kSimulateMonteCarlo =
    function("simulate_monte_carlo", arg<Text>("proposal_json"), opt<Text>("initial_state_json"),
             opt<Text>("tool_success_rates_json"), opt<Text>("goal_json"), opt<Text>("config_json"));
const auto kOptimize = function("optimize", arg<Text>("proposal_json"));
const auto kEquivalent = function("equivalent", arg<Text>("p1_json"), arg<Text>("p2_json"));
const auto kTransactionCheck = function("transaction_check", arg<Text>("proposal_json"), opt<Text>("versions_json"),
                                        opt<Text>("state_json"));
const auto kTransactionCheckWithPredictions =
    function("transaction_check_with_predictions", arg<Text>("proposal_json"), arg<Text>("predictions_json"),
             opt<Text>("versions_json"), opt<Text>("state_json"));
const auto kCwmScore = function("cwm_score", arg<Text>("transitions_json"), arg<Text>("predictions_json"));
const auto kCwmTransitionsFromEvents = function("cwm_transitions_from_events", arg<Text>("events_jsonl"),
                                                opt<Text>("initial_state_json"), opt<Text>("actions_json"));
const auto kSimulateWithPredictions =
    function("simulate_with_predictions", arg<Text>("proposal_json"), arg<Text>("predictions_json"),
             arg<double>("min_accuracy"), opt<Text>("initial_state_json"));
const auto kCheckPlan = function("check_plan", arg<Text>("request_json"));
const auto kEvaluateGoal = function("evaluate_goal", arg<Text>("request_json"));
const auto kRankProposals =
    function("rank_proposals", arg<Text>("candidates_json"), opt<Names>("tools"), opt<double>("cost_weight"));

}  // namespace

void bind_proposal_check_functions(py::module_& m) {
  def_function(m, kVerify, kNoDescription,
               [](const Text& proposal, const OptionalText& state, const std::optional<Names>& tool_names,
                  std::optional<std::uint64_t> max_actions, const OptionalText& tool_schemas) {
                 return checks::verify(proposal, view(state), tool_names,
                                       max_actions.value_or(checks::kDefaultMaxActions), view(tool_schemas));
               });
  def_function(m, kSimulate, kNoDescription,
               [](const Text& proposal, const OptionalText& state) { return checks::simulate(proposal, view(state)); });
  def_function(m, kSimulateMonteCarlo,
               "Monte-Carlo rollouts of a proposal with per-tool success rates; returns JSON of "
               "MonteCarloResult (goal probability, effect and outcome distributions).",
               [](const Text& proposal, const OptionalText& state, const OptionalText& rates, const OptionalText& goal,
                  const OptionalText& config) {
                 return checks::simulate_monte_carlo(proposal, view(state), view(rates), view(goal), view(config));
               });
  def_function(m, kOptimize, kNoDescription, [](const Text& proposal) { return checks::optimize(proposal); });
  def_function(m, kEquivalent, kNoDescription,
               [](const Text& first, const Text& second) { return checks::equivalent(first, second); });
}

void bind_transaction_functions(py::module_& m) {
  def_function(m, kTransactionCheck,
               "Check a proposal run as one transaction for write-write, read-write and stale-version "
               "conflicts; returns JSON of TransactionReport.",
               [](const Text& proposal, const OptionalText& versions, const OptionalText& state) {
                 return checks::transaction_check(proposal, view(versions), view(state));
               });
  def_function(m, kTransactionCheckWithPredictions, kNoDescription,
               [](const Text& proposal, const Text& predictions, const OptionalText& versions,
                  const OptionalText& state) {
                 return checks::transaction_check_with_predictions(proposal, view(versions), view(state),
                                                                   predictions);
               });
  def_function(m, kCwmScore, kNoDescription, [](const Text& transitions, const Text& predictions) {
    return cwm::score(transitions, predictions);
  });
}

void bind_world_model_functions(py::module_& m) {
  def_function(m, kCwmTransitionsFromEvents, kNoDescription,
               [](const Text& events, const OptionalText& state, const OptionalText& actions) {
                 return cwm::transitions_from_events(events, view(state), view(actions));
               });
  def_function(m, kSimulateWithPredictions, kNoDescription,
               [](const Text& proposal, const Text& predictions, double min_accuracy, const OptionalText& state) {
                 return cwm::simulate_with_predictions(proposal, view(state), predictions, min_accuracy);
               });
}

void bind_plan_and_goal_functions(py::module_& m) {
  def_function(m, kCheckPlan,
               "Check that a plan of steps with preconditions and add/delete effects is feasible and "
               "reaches its goal; returns JSON of PlanCheckReport.",
               [](const Text& request) { return checks::check_plan(request); });
  def_function(m, kEvaluateGoal,
               "Evaluate a goal condition against the evidence gathered; returns JSON of GoalVerdict.",
               [](const Text& request) { return checks::evaluate_goal(request); });
}

void bind_rank_function(py::module_& m) {
  def_function(m, kRankProposals,
               "Score and rank candidate proposals (standalone). Returns JSON array of ScoredProposal.",
               [](const Text& candidates, const std::optional<Names>& tools, std::optional<double> cost_weight) {
                 return halyn_ffi_common::planner::rank(
                     candidates, tools, cost_weight.value_or(halyn_ffi_common::planner::kDefaultCostWeight));
               });
}

}  // namespace halyn_ffi_python
