#include "halyn/ffi_common/proposal_checks.hpp"

#include <utility>

#include "halyn/ir/proposal.hpp"
#include "halyn/ir/tool_schema.hpp"
#include "halyn/verify/goal.hpp"
#include "halyn/verify/montecarlo.hpp"
#include "halyn/verify/optimize.hpp"
#include "halyn/verify/plan_check.hpp"
#include "halyn/verify/simulation.hpp"
#include "halyn/verify/transaction.hpp"
#include "halyn/verify/verify.hpp"

namespace halyn_ffi_common::verify {
namespace {

using halyn_core::json::Json;
using halyn_core::json::JsonMap;
using halyn_ir::ActionProposal;

// The verdict as a generic object: its keys, and those of everything inside,
// come out in byte order.
Json verdict_object(const halyn_verify::VerifyResult& result) {
  Json object = Json::object();
  object["valid"] = result.valid;
  object["issues"] = halyn_core::json::to_value(result.issues);
  object["simulated_state"] = halyn_core::json::to_value(result.simulated_state);
  object["execution_levels"] = halyn_core::json::to_value(result.execution_levels);
  object["conflicts"] = halyn_core::json::to_value(result.conflicts);
  object["evidence"] = halyn_core::json::to_value(result.evidence);
  return object;
}

// The versions of a transaction check: absent is none at all.
CheckBridgeResult<halyn_verify::transaction::KeyVersions> read_versions(OptionalText versions_json) {
  HALYN_ASSIGN_OR_RETURN(auto versions,
                         from_json_opt<halyn_verify::transaction::KeyVersions>("versions", versions_json));
  return std::move(versions).value_or(halyn_verify::transaction::KeyVersions{});
}

const JsonMap* or_null(const std::optional<JsonMap>& state) { return state ? &*state : nullptr; }

struct GoalEvalRequest {
  halyn_verify::goal::GoalCondition condition;
  halyn_verify::goal::GoalInputs inputs;
};

const auto& json_record(std::type_identity<GoalEvalRequest>) {
  using namespace halyn_core::json;
  static const Record<GoalEvalRequest> r("GoalEvalRequest", {
      field("condition", &GoalEvalRequest::condition),
      field("inputs", &GoalEvalRequest::inputs).or_default(),
  });
  return r;
}

}  // namespace

CheckBridgeResult<std::string> verify(std::string_view proposal_json, OptionalText initial_state_json,
                                      const std::optional<std::vector<std::string>>& tool_names,
                                      std::uint64_t max_actions, OptionalText tool_schemas_json) {
  HALYN_ASSIGN_OR_RETURN(const auto proposal, from_json<ActionProposal>("proposal", proposal_json));
  HALYN_ASSIGN_OR_RETURN(const auto state, from_json_opt<JsonMap>("state", initial_state_json));
  HALYN_ASSIGN_OR_RETURN(const auto schemas,
                         from_json_opt<std::vector<halyn_ir::ToolSchema>>("tool schemas", tool_schemas_json));
  const auto limit = static_cast<std::size_t>(max_actions);
  halyn_verify::VerifyResult result;
  if (schemas) {
    halyn_verify::ToolSchemas registry;
    for (const auto& schema : *schemas) registry.insert_or_assign(schema.name, schema);
    result = halyn_verify::verify_with_schemas(proposal, or_null(state), &registry, limit);
  } else if (tool_names) {
    const halyn_verify::ToolNames names(tool_names->begin(), tool_names->end());
    result = halyn_verify::verify(proposal, or_null(state), &names, limit);
  } else {
    result = halyn_verify::verify(proposal, or_null(state), nullptr, limit);
  }
  return to_json(verdict_object(result));
}

CheckBridgeResult<std::string> optimize(std::string_view proposal_json) {
  HALYN_ASSIGN_OR_RETURN(const auto proposal, from_json<ActionProposal>("proposal", proposal_json));
  return to_json(halyn_verify::optimize(proposal));
}

CheckBridgeResult<std::string> simulate(std::string_view proposal_json, OptionalText initial_state_json) {
  HALYN_ASSIGN_OR_RETURN(const auto proposal, from_json<ActionProposal>("proposal", proposal_json));
  HALYN_ASSIGN_OR_RETURN(const auto state, from_json_opt<JsonMap>("state", initial_state_json));
  return to_json(halyn_verify::simulate(proposal, or_null(state)));
}

CheckBridgeResult<bool> equivalent(std::string_view p1_json, std::string_view p2_json) {
  HALYN_ASSIGN_OR_RETURN(const auto first, from_json<ActionProposal>("proposal1", p1_json));
  HALYN_ASSIGN_OR_RETURN(const auto second, from_json<ActionProposal>("proposal2", p2_json));
  return halyn_verify::equivalent(first, second);
}

CheckBridgeResult<std::string> transaction_check(std::string_view proposal_json, OptionalText versions_json,
                                                 OptionalText state_json) {
  HALYN_ASSIGN_OR_RETURN(const auto proposal, from_json<ActionProposal>("proposal", proposal_json));
  HALYN_ASSIGN_OR_RETURN(const auto versions, read_versions(versions_json));
  HALYN_ASSIGN_OR_RETURN(const auto state, from_json_opt<JsonMap>("state", state_json));
  return to_json(halyn_verify::transaction::check_transaction(proposal, versions, or_null(state)));
}

CheckBridgeResult<std::string> transaction_check_with_predictions(std::string_view proposal_json,
                                                                  OptionalText versions_json, OptionalText state_json,
                                                                  std::string_view predictions_json) {
  HALYN_ASSIGN_OR_RETURN(const auto proposal, from_json<ActionProposal>("proposal", proposal_json));
  HALYN_ASSIGN_OR_RETURN(const auto versions, read_versions(versions_json));
  HALYN_ASSIGN_OR_RETURN(const auto state, from_json_opt<JsonMap>("state", state_json));
  HALYN_ASSIGN_OR_RETURN(const auto predictions,
                         from_json<halyn_verify::transaction::PredictedWrites>("predictions", predictions_json));
  return to_json(
      halyn_verify::transaction::check_transaction_with_predictions(proposal, versions, or_null(state), predictions));
}

CheckBridgeResult<std::string> simulate_monte_carlo(std::string_view proposal_json, OptionalText initial_state_json,
                                                    OptionalText tool_success_rates_json, OptionalText goal_json,
                                                    OptionalText config_json) {
  namespace montecarlo = halyn_verify::montecarlo;
  HALYN_ASSIGN_OR_RETURN(const auto proposal, from_json<ActionProposal>("proposal", proposal_json));
  HALYN_ASSIGN_OR_RETURN(const auto state, from_json_opt<JsonMap>("state", initial_state_json));
  HALYN_ASSIGN_OR_RETURN(const auto rates,
                         from_json_opt<montecarlo::SuccessRates>("tool success rates", tool_success_rates_json));
  HALYN_ASSIGN_OR_RETURN(const auto goal, from_json_opt<halyn_verify::goal::GoalCondition>("goal", goal_json));
  HALYN_ASSIGN_OR_RETURN(const auto config, from_json_opt<montecarlo::MonteCarloConfig>("monte carlo config", config_json));
  return to_json(montecarlo::simulate_monte_carlo(proposal, or_null(state), rates.value_or(montecarlo::SuccessRates{}),
                                                  goal ? &*goal : nullptr,
                                                  config.value_or(montecarlo::MonteCarloConfig{})));
}

CheckBridgeResult<std::string> check_plan(std::string_view request_json) {
  HALYN_ASSIGN_OR_RETURN(const auto request, from_json<halyn_verify::plan_check::PlanCheckRequest>("request", request_json));
  return to_json(halyn_verify::plan_check::check_plan(request));
}

CheckBridgeResult<std::string> evaluate_goal(std::string_view request_json) {
  HALYN_ASSIGN_OR_RETURN(const auto request, from_json<GoalEvalRequest>("request", request_json));
  return to_json(halyn_verify::goal::evaluate_goal(request.condition, request.inputs));
}

}  // namespace halyn_ffi_common::verify
