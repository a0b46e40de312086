#include "halyn/policy/flow_gate.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "halyn/policy/ledger_partition.hpp"

namespace halyn_policy::flow_gate {

std::string flow_fingerprint(const FlowViolation& violation) {
  auto actions = violation.actions;
  std::sort(actions.begin(), actions.end());
  return fmt::format("flow:{}:{}:{}", halyn_core::json::enum_text(violation.kind), fmt::join(actions, ","),
                     violation.key.value_or(""));
}

FlowEnforcement enforce_flow(const FlowGateDecision& decision, const permission::ApprovalLedger& ledger) {
  auto partition = permission::partition_by_ledger(decision.blocked, decision.needs_approval, flow_fingerprint, ledger);
  FlowEnforcement enforcement;
  enforcement.blocked = std::move(partition.blocked);
  for (auto& [fingerprint, violation] : partition.pending) {
    enforcement.pending.push_back({std::move(fingerprint), std::move(violation)});
  }
  const std::size_t blocked = enforcement.blocked.size();
  const std::size_t pending = enforcement.pending.size();
  if (blocked > 0) {
    enforcement.reason = fmt::format("blocked: {} flow hazard(s) refused ({} pending approval)", blocked, pending);
  } else if (pending > 0) {
    enforcement.reason = fmt::format("{} flow hazard(s) await human approval", pending);
  } else {
    enforcement.allow = true;
    enforcement.reason = "no flow hazards require action \u2014 may proceed";
  }
  return enforcement;
}

}  // namespace halyn_policy::flow_gate
