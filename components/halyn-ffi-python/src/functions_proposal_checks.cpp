// The module functions of the static proposal checks: each runs one
// stateless bridge with the interpreter lock held and raises ValueError with
// the bridge's text.
#include <optional>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "halyn/ffi_common/proposal_checks.hpp"
#include "machinery/docs.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

namespace checks = halyn_ffi_common::verify;

using Text = std::string;
using OptionalText = std::optional<std::string>;
using Names = std::vector<std::string>;

const auto kVerify = function(lock_held, "verify", arg<Text>("proposal_json"), opt<Text>("initial_state_json"),
                              opt<Names>("tool_names"), opt<std::uint64_t>("max_actions"),
                              opt<Text>("tool_schemas_json"));
const auto kSimulate = function(lock_held, "simulate", arg<Text>("proposal_json"), opt<Text>("initial_state_json"));
const auto kSimulateMonteCarlo =
    function(lock_held, "simulate_monte_carlo", arg<Text>("proposal_json"), opt<Text>("initial_state_json"),
             opt<Text>("tool_success_rates_json"), opt<Text>("goal_json"), opt<Text>("config_json"));
const auto kOptimize = function(lock_held, "optimize", arg<Text>("proposal_json"));
const auto kEquivalent = function(lock_held, "equivalent", arg<Text>("p1_json"), arg<Text>("p2_json"));
const auto kTransactionCheck = function(lock_held, "transaction_check", arg<Text>("proposal_json"),
                                        opt<Text>("versions_json"), opt<Text>("state_json"));
const auto kTransactionCheckWithPredictions =
    function(lock_held, "transaction_check_with_predictions", arg<Text>("proposal_json"), arg<Text>("predictions_json"),
             opt<Text>("versions_json"), opt<Text>("state_json"));
const auto kCheckPlan = function(lock_held, "check_plan", arg<Text>("request_json"));
const auto kEvaluateGoal = function(lock_held, "evaluate_goal", arg<Text>("request_json"));

}  // namespace

void bind_proposal_check_functions(py::module_& m) {
  def_function(m, kVerify, kNoDescription,
               [](const Text& proposal, const OptionalText& state, const std::optional<Names>& tool_names,
                  std::optional<std::uint64_t> max_actions, const OptionalText& tool_schemas) {
                 return checks::verify(proposal, optional_view(state), tool_names,
                                       max_actions.value_or(checks::kDefaultMaxActions),
                                       optional_view(tool_schemas));
               });
  def_function(m, kSimulate, kNoDescription,
               [](const Text& proposal, const OptionalText& state) {
                 return checks::simulate(proposal, optional_view(state));
               });
  def_function(m, kSimulateMonteCarlo,
               "Monte-Carlo rollouts of a proposal with per-tool success rates; returns JSON of "
               "MonteCarloResult (goal probability, effect and outcome distributions).",
               [](const Text& proposal, const OptionalText& state, const OptionalText& rates, const OptionalText& goal,
                  const OptionalText& config) {
                 return checks::simulate_monte_carlo(proposal, optional_view(state), optional_view(rates),
                                                     optional_view(goal), optional_view(config));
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
                 return checks::transaction_check(proposal, optional_view(versions), optional_view(state));
               });
  def_function(m, kTransactionCheckWithPredictions, kNoDescription,
               [](const Text& proposal, const Text& predictions, const OptionalText& versions,
                  const OptionalText& state) {
                 return checks::transaction_check_with_predictions(proposal, optional_view(versions),
                                                                   optional_view(state), predictions);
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

}  // namespace halyn_ffi_python
