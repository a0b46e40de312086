#include "halyn/policy/permission_gate.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "halyn/policy/haystack.hpp"
#include "halyn/policy/reversibility.hpp"

namespace halyn_policy::permission {

using halyn_ir::Action;

namespace {

GateDecision by_record(const ApprovalRecord& record, PermissionTier required, PermissionTier granted,
                       std::string fingerprint) {
  if (record.decision == ApprovalDecision::rejected) {
    return GateDeny{required, std::move(fingerprint),
                    fmt::format("previously rejected by {} ({})", record.reviewer, record.reason)};
  }
  if (required <= record.required_tier) return GateAllow{required, granted};
  return GateNeedsApproval{
      required, granted, std::move(fingerprint),
      fmt::format("operation reclassified {} \u2192 {} since it was approved; re-approval required",
                  tier_name(record.required_tier), tier_name(required))};
}

}  // namespace

GateDecision PermissionGate::evaluate_with_granted_haystack(const Action& action, PermissionTier granted,
                                                            const ApprovalLedger& ledger,
                                                            std::string_view haystack) const {
  const PermissionTier required = classifier_.classify_with_haystack(action, haystack);
  std::string fingerprint = action_fingerprint(action);
  if (const ApprovalRecord* record = ledger.lookup(fingerprint)) {
    return by_record(*record, required, granted, std::move(fingerprint));
  }
  if (required >= approval_tier()) {
    return GateNeedsApproval{required, granted, std::move(fingerprint),
                             fmt::format("{} actions require human approval before execution", tier_name(required))};
  }
  if (granted >= required) return GateAllow{required, granted};
  return GateNeedsApproval{
      required, granted, std::move(fingerprint),
      fmt::format("action requires {} but session is granted only {}", tier_name(required), tier_name(granted))};
}

ActionAxes PermissionGate::evaluate_axes(const Action& action, std::optional<PermissionTier> granted,
                                         const ApprovalLedger* ledger) const {
  const std::string haystack = action_haystack(action);
  const PermissionTier effective = granted ? std::min(*granted, granted_) : granted_;
  return ActionAxes{
      .decision = evaluate_with_granted_haystack(action, effective, ledger ? *ledger : ledger_, haystack),
      .reversibility = classify_reversibility_with_haystack(action, haystack),
  };
}

ApprovalRecord PermissionGate::decision_record(const Action& action, ApprovalDecision decision, std::string reviewer,
                                               std::string reason, std::optional<std::string> evidence) const {
  return ApprovalRecord{
      .fingerprint = action_fingerprint(action),
      .required_tier = classifier_.classify_with_haystack(action),
      .decision = decision,
      .reviewer = std::move(reviewer),
      .reason = std::move(reason),
      .evidence = std::move(evidence),
      .decided_at = decision_time_now(),
  };
}

PolicyResult<ApprovalRecord> PermissionGate::approve(const Action& action, std::string reviewer, std::string reason,
                                                     std::optional<std::string> evidence) {
  return ledger_.record(
      decision_record(action, ApprovalDecision::approved, std::move(reviewer), std::move(reason), std::move(evidence)));
}

PolicyResult<ApprovalRecord> PermissionGate::reject(const Action& action, std::string reviewer, std::string reason,
                                                    std::optional<std::string> evidence) {
  return ledger_.record(
      decision_record(action, ApprovalDecision::rejected, std::move(reviewer), std::move(reason), std::move(evidence)));
}

PolicyResult<ApprovalRecord> PermissionGate::record_for_fingerprint(std::string fingerprint,
                                                                    PermissionTier required_tier,
                                                                    ApprovalDecision decision, std::string reviewer,
                                                                    std::string reason,
                                                                    std::optional<std::string> evidence) {
  return ledger_.record_decision(std::move(fingerprint), required_tier, decision, std::move(reviewer),
                                 std::move(reason), std::move(evidence));
}

}  // namespace halyn_policy::permission
