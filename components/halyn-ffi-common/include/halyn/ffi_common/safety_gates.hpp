// The bridges of the safety chains that guard a plan before it commits:
// analyse, then gate, then settle against human approvals. Intent drift,
// information flow and concurrency anomalies each have an analysis and a
// gate; intent and flow decisions are also enforced. Workflow graphs have a
// soundness check and a temporal-policy check.
//
// JSON text in, JSON text or one error line out. Each analysis writes the
// record its gate reads and each gate the record its enforcement reads, so
// callers carry the records from step to step; nothing is kept between
// calls. Arguments are read in parameter order and the first fault ends the
// call before any work ("invalid {role} JSON: {reader's message}"). An absent
// policy selects the default that the policy record itself declares; a
// present one, an empty text included, is read. Enforcement settles a
// decision against a ledger that lives only for the call, filled from the
// given approvals in order (a later record for one fingerprint replaces an
// earlier one); nothing touches the disk.
//
// Stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/error.hpp"
#include "halyn/core/record.hpp"
#include "halyn/ffi_common/bridge_error.hpp"
#include "halyn/ffi_common/check_bridge_error.hpp"
#include "halyn/ffi_common/json_io.hpp"
#include "halyn/ir/action.hpp"
#include "halyn/verify/intent.hpp"

namespace halyn_ffi_common::verify {

// The intent and the intent actions to check; both default when missing.
struct IntentCheckRequest {
  halyn_verify::intent::IntentSpec intent;
  std::vector<halyn_verify::intent::IntentAction> actions;
};

inline const auto& json_record(std::type_identity<IntentCheckRequest>) {
  using namespace halyn_core::json;
  static const Record<IntentCheckRequest> r("IntentCheckRequest", {
      field("intent", &IntentCheckRequest::intent).or_default(),
      field("actions", &IntentCheckRequest::actions).or_default(),
  });
  return r;
}

// A plan's actions, checked against the intent after deriving their intent
// actions; the results of the listed tools and action ids are untrusted.
// All four default when missing.
struct IntentPlanRequest {
  halyn_verify::intent::IntentSpec intent;
  std::vector<halyn_ir::Action> actions;
  std::vector<std::string> untrusted_tools;
  std::vector<std::string> untrusted_ids;
};

inline const auto& json_record(std::type_identity<IntentPlanRequest>) {
  using namespace halyn_core::json;
  static const Record<IntentPlanRequest> r("IntentPlanRequest", {
      field("intent", &IntentPlanRequest::intent).or_default(),
      field("actions", &IntentPlanRequest::actions).or_default(),
      field("untrusted_tools", &IntentPlanRequest::untrusted_tools).or_default(),
      field("untrusted_ids", &IntentPlanRequest::untrusted_ids).or_default(),
  });
  return r;
}

// "request" (IntentCheckRequest) → IntentReport.
CheckBridgeResult<std::string> check_intent(std::string_view request_json);

// "request" (IntentPlanRequest) → IntentReport. A name listed twice counts
// once.
CheckBridgeResult<std::string> check_intent_plan(std::string_view request_json);

// "report" (IntentReport), "gate policy" (IntentGatePolicy) →
// IntentGateDecision.
CheckBridgeResult<std::string> gate_intent(std::string_view report_json,
                                          std::optional<std::string_view> gate_policy_json);

// "decision" (IntentGateDecision), "approvals" (ApprovalRecord list) →
// IntentEnforcement.
CheckBridgeResult<std::string> enforce_intent(std::string_view decision_json,
                                             std::optional<std::string_view> approvals_json);

// "ops" (AgentOp list) → ConcurrencyReport.
CheckBridgeResult<std::string> analyze_concurrency(std::string_view ops_json);

// "report" (ConcurrencyReport), "policy" (ConcurrencyGatePolicy, both
// fields required when given; absent: abort at l0, approval at l1) →
// ConcurrencyGate.
CheckBridgeResult<std::string> gate_concurrency(std::string_view report_json,
                                               std::optional<std::string_view> policy_json);

// "proposal" (ActionProposal), "labels" (tool name → ToolLabels), "policy"
// (FlowPolicy) → FlowReport.
CheckBridgeResult<std::string> check_information_flow(std::string_view proposal_json, std::string_view labels_json,
                                                     std::optional<std::string_view> policy_json);

// "report" (FlowReport), "gate policy" (FlowGatePolicy) → FlowGateDecision.
CheckBridgeResult<std::string> gate_information_flow(std::string_view report_json,
                                                    std::optional<std::string_view> gate_policy_json);

// "decision" (FlowGateDecision), "approvals" (ApprovalRecord list) →
// FlowEnforcement.
CheckBridgeResult<std::string> enforce_information_flow(std::string_view decision_json,
                                                       std::optional<std::string_view> approvals_json);

// "graph" (WorkflowGraph) → WorkflowVerifyReport.
CheckBridgeResult<std::string> verify_workflow_graph(std::string_view graph_json);

// "graph" (WorkflowGraph), "policies" (TemporalPolicy list) → PolicyReport.
CheckBridgeResult<std::string> check_workflow_policies(std::string_view graph_json, std::string_view policies_json);

}  // namespace halyn_ffi_common::verify
