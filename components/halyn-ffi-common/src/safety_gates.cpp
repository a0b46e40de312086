#include "halyn/ffi_common/safety_gates.hpp"

#include <set>

#include "halyn/policy/approval_ledger.hpp"
#include "halyn/policy/flow_gate.hpp"
#include "halyn/policy/intent_gate.hpp"
#include "halyn/verify/concurrency.hpp"
#include "halyn/verify/infoflow.hpp"
#include "halyn/verify/workflow_graph.hpp"

namespace halyn_ffi_common::verify {

namespace concurrency = halyn_verify::concurrency;
namespace infoflow = halyn_verify::infoflow;
namespace intent = halyn_verify::intent;
namespace workflow_graph = halyn_verify::workflow_graph;
using halyn_policy::permission::ApprovalLedger;
using halyn_policy::permission::ApprovalRecord;

namespace {

// A ledger for one enforcement call, holding the given approvals in order.
CheckBridgeResult<ApprovalLedger> ledger_of(std::optional<std::vector<ApprovalRecord>> approvals) {
  ApprovalLedger ledger;
  for (auto& approval : approvals.value_or(std::vector<ApprovalRecord>{})) {
    auto recorded = ledger.record(std::move(approval));
    if (!recorded) return halyn_core::fail(CheckBridgeErrc::record_approval, recorded.error().message);
  }
  return ledger;
}

// A policy given as `text`, or the record's own defaults when absent.
template <class Policy>
CheckBridgeResult<Policy> policy_or_default(std::string_view role, std::optional<std::string_view> text) {
  HALYN_ASSIGN_OR_RETURN(auto policy, from_json_opt<Policy>(role, text));
  return policy.value_or(Policy{});
}

std::set<std::string, std::less<>> set_of(const std::vector<std::string>& names) {
  return {names.begin(), names.end()};
}

}  // namespace

CheckBridgeResult<std::string> check_intent(std::string_view request_json) {
  HALYN_ASSIGN_OR_RETURN(const auto request, from_json<IntentCheckRequest>("request", request_json));
  return to_json(intent::check_intent(request.intent, request.actions));
}

CheckBridgeResult<std::string> check_intent_plan(std::string_view request_json) {
  HALYN_ASSIGN_OR_RETURN(const auto request, from_json<IntentPlanRequest>("request", request_json));
  const auto actions =
      intent::intent_actions_from(request.actions, set_of(request.untrusted_tools), set_of(request.untrusted_ids));
  return to_json(intent::check_intent(request.intent, actions));
}

CheckBridgeResult<std::string> gate_intent(std::string_view report_json,
                                          std::optional<std::string_view> gate_policy_json) {
  HALYN_ASSIGN_OR_RETURN(const auto report, from_json<intent::IntentReport>("report", report_json));
  HALYN_ASSIGN_OR_RETURN(const auto policy, policy_or_default<intent::IntentGatePolicy>("gate policy", gate_policy_json));
  return to_json(intent::gate_intent(report, policy));
}

CheckBridgeResult<std::string> enforce_intent(std::string_view decision_json,
                                             std::optional<std::string_view> approvals_json) {
  HALYN_ASSIGN_OR_RETURN(const auto decision, from_json<intent::IntentGateDecision>("decision", decision_json));
  HALYN_ASSIGN_OR_RETURN(auto approvals, from_json_opt<std::vector<ApprovalRecord>>("approvals", approvals_json));
  HALYN_ASSIGN_OR_RETURN(const auto ledger, ledger_of(std::move(approvals)));
  return to_json(halyn_policy::intent_gate::enforce_intent(decision, ledger));
}

CheckBridgeResult<std::string> analyze_concurrency(std::string_view ops_json) {
  HALYN_ASSIGN_OR_RETURN(const auto ops, from_json<std::vector<concurrency::AgentOp>>("ops", ops_json));
  return to_json(concurrency::analyze(ops));
}

CheckBridgeResult<std::string> gate_concurrency(std::string_view report_json,
                                               std::optional<std::string_view> policy_json) {
  HALYN_ASSIGN_OR_RETURN(const auto report, from_json<concurrency::ConcurrencyReport>("report", report_json));
  HALYN_ASSIGN_OR_RETURN(const auto policy, policy_or_default<concurrency::ConcurrencyGatePolicy>("policy", policy_json));
  return to_json(concurrency::gate_concurrency(report, policy));
}

CheckBridgeResult<std::string> check_information_flow(std::string_view proposal_json, std::string_view labels_json,
                                                     std::optional<std::string_view> policy_json) {
  HALYN_ASSIGN_OR_RETURN(const auto proposal, from_json<halyn_ir::ActionProposal>("proposal", proposal_json));
  HALYN_ASSIGN_OR_RETURN(const auto labels, from_json<infoflow::LabelMap>("labels", labels_json));
  HALYN_ASSIGN_OR_RETURN(const auto policy, policy_or_default<infoflow::FlowPolicy>("policy", policy_json));
  return to_json(infoflow::check_information_flow(proposal, labels, policy));
}

CheckBridgeResult<std::string> gate_information_flow(std::string_view report_json,
                                                    std::optional<std::string_view> gate_policy_json) {
  HALYN_ASSIGN_OR_RETURN(const auto report, from_json<infoflow::FlowReport>("report", report_json));
  HALYN_ASSIGN_OR_RETURN(const auto policy, policy_or_default<infoflow::FlowGatePolicy>("gate policy", gate_policy_json));
  return to_json(infoflow::gate_flow(report, policy));
}

CheckBridgeResult<std::string> enforce_information_flow(std::string_view decision_json,
                                                       std::optional<std::string_view> approvals_json) {
  HALYN_ASSIGN_OR_RETURN(const auto decision, from_json<infoflow::FlowGateDecision>("decision", decision_json));
  HALYN_ASSIGN_OR_RETURN(auto approvals, from_json_opt<std::vector<ApprovalRecord>>("approvals", approvals_json));
  HALYN_ASSIGN_OR_RETURN(const auto ledger, ledger_of(std::move(approvals)));
  return to_json(halyn_policy::flow_gate::enforce_flow(decision, ledger));
}

CheckBridgeResult<std::string> verify_workflow_graph(std::string_view graph_json) {
  HALYN_ASSIGN_OR_RETURN(const auto graph, from_json<workflow_graph::WorkflowGraph>("graph", graph_json));
  return to_json(workflow_graph::verify_workflow_graph(graph));
}

CheckBridgeResult<std::string> check_workflow_policies(std::string_view graph_json, std::string_view policies_json) {
  HALYN_ASSIGN_OR_RETURN(const auto graph, from_json<workflow_graph::WorkflowGraph>("graph", graph_json));
  HALYN_ASSIGN_OR_RETURN(const auto policies,
                         from_json<std::vector<workflow_graph::TemporalPolicy>>("policies", policies_json));
  return to_json(workflow_graph::check_temporal_policies(graph, policies));
}

}  // namespace halyn_ffi_common::verify
