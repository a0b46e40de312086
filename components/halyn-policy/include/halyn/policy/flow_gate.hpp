// Closing the loop between the information-flow gate and human approvals.
//
// As intent_gate.hpp, for flow hazards. The fingerprint is
// "flow:{kind}:{actions}:{key}": the action ids sorted by bytes and joined
// with ",", the key or nothing; sorting makes it independent of the order
// in which the analysis listed the actions, so one approval clears every
// listing of one hazard. Built verbatim: recorded decisions depend on it.
//
// Pure apart from reading the ledger; any thread while nobody writes it.
#pragma once

#include <string>
#include <vector>

#include "halyn/core/record.hpp"
#include "halyn/policy/approval_ledger.hpp"
#include "halyn/verify/infoflow.hpp"

namespace halyn_policy::flow_gate {

using halyn_verify::infoflow::FlowGateDecision;
using halyn_verify::infoflow::FlowViolation;

std::string flow_fingerprint(const FlowViolation& violation);

struct PendingFlowApproval {
  std::string fingerprint;
  FlowViolation violation;

  friend bool operator==(const PendingFlowApproval&, const PendingFlowApproval&) = default;
};

inline const auto& json_record(std::type_identity<PendingFlowApproval>) {
  using namespace halyn_core::json;
  static const Record<PendingFlowApproval> r("PendingFlowApproval", {
      field("fingerprint", &PendingFlowApproval::fingerprint),
      field("violation", &PendingFlowApproval::violation),
  });
  return r;
}

struct FlowEnforcement {
  // Only when nothing is blocked and nothing is pending.
  bool allow = false;
  // Hard blocks first, then the hazards a human rejected.
  std::vector<FlowViolation> blocked;
  std::vector<PendingFlowApproval> pending;
  std::string reason;

  friend bool operator==(const FlowEnforcement&, const FlowEnforcement&) = default;
};

inline const auto& json_record(std::type_identity<FlowEnforcement>) {
  using namespace halyn_core::json;
  static const Record<FlowEnforcement> r("FlowEnforcement", {
      field("allow", &FlowEnforcement::allow),
      field("blocked", &FlowEnforcement::blocked),
      field("pending", &FlowEnforcement::pending),
      field("reason", &FlowEnforcement::reason),
  });
  return r;
}

FlowEnforcement enforce_flow(const FlowGateDecision& decision, const permission::ApprovalLedger& ledger);

}  // namespace halyn_policy::flow_gate
