#include "halyn/ffi_common/permgate.hpp"

#include "halyn/policy/haystack.hpp"
#include "halyn/policy/permission_gate.hpp"
#include "halyn/policy/reversibility.hpp"

namespace halyn_ffi_common::permgate {

namespace permission = halyn_policy::permission;
using halyn_core::json::Json;
using permission::PermissionTier;

namespace {

PolicyBridgeResult<PermissionTier> parse_tier(std::string_view text) {
  if (auto tier = permission::tier_from_str_opt(text)) return *tier;
  return halyn_core::fail(PolicyBridgeErrc::invalid_tier, text);
}

PolicyBridgeResult<permission::ApprovalLedger> open_ledger(const std::string& path) {
  auto ledger = permission::ApprovalLedger::with_journal(path);
  if (!ledger) return halyn_core::fail(PolicyBridgeErrc::ledger_unreadable, path, ledger.error().message);
  return std::move(*ledger);
}

PolicyBridgeResult<std::string> stored(const halyn_policy::PolicyResult<permission::ApprovalRecord>& record) {
  if (!record) return halyn_core::fail(PolicyBridgeErrc::persist_failed, record.error().message);
  return to_json(*record);
}

permission::ApprovalDecision decision_of(bool approve) {
  return approve ? permission::ApprovalDecision::approved : permission::ApprovalDecision::rejected;
}

}  // namespace

PolicyBridgeResult<halyn_ir::ActionProposal> parse_proposal(std::string_view proposal_json) {
  return from_json<halyn_ir::ActionProposal>("proposal", proposal_json);
}

Json classification_row(const halyn_ir::Action& action) {
  const std::string haystack = permission::action_haystack(action);
  Json row = Json::object();
  row["action_id"] = action.id;
  row["tool"] = action.tool ? Json(*action.tool) : Json(nullptr);
  row["required_tier"] = permission::tier_name(permission::RiskClassifier().classify_with_haystack(action, haystack));
  stamp_reversibility(row, permission::classify_reversibility_with_haystack(action, haystack));
  row["missing_compensation"] =
      action.reversibility == halyn_ir::Reversibility::compensable && !action.compensation.has_value();
  return row;
}

void stamp_reversibility(Json& row, halyn_ir::Reversibility reversibility) {
  if (row.is_object()) row["reversibility"] = halyn_core::json::enum_text(reversibility);
}

PolicyBridgeResult<std::string> classify(std::string_view proposal_json) {
  HALYN_ASSIGN_OR_RETURN(const auto proposal, parse_proposal(proposal_json));
  Json rows = Json::array();
  for (const auto& action : proposal.actions) rows.push_back(classification_row(action));
  return to_json(rows);
}

PolicyBridgeResult<std::string> evaluate(std::string_view proposal_json, std::string_view granted_tier,
                                         const std::optional<std::string>& ledger_path) {
  HALYN_ASSIGN_OR_RETURN(const auto proposal, parse_proposal(proposal_json));
  HALYN_ASSIGN_OR_RETURN(const PermissionTier granted, parse_tier(granted_tier));
  permission::PermissionGate gate(granted);
  if (ledger_path) {
    HALYN_ASSIGN_OR_RETURN(auto ledger, open_ledger(*ledger_path));
    gate = std::move(gate).with_ledger(std::move(ledger));
  }
  Json rows = Json::array();
  for (const auto& action : proposal.actions) {
    const auto axes = gate.evaluate_axes(action);
    Json row = halyn_core::json::to_value(axes.decision);
    row["action_id"] = action.id;
    row["fingerprint"] = permission::action_fingerprint(action);
    stamp_reversibility(row, axes.reversibility);
    rows.push_back(std::move(row));
  }
  return to_json(rows);
}

PolicyBridgeResult<std::string> record_decision(std::string_view action_json, bool approve, std::string reviewer,
                                                std::string reason, std::optional<std::string> evidence,
                                                const std::string& ledger_path) {
  HALYN_ASSIGN_OR_RETURN(const auto action, from_json<halyn_ir::Action>("action", action_json));
  HALYN_ASSIGN_OR_RETURN(auto ledger, open_ledger(ledger_path));
  auto gate = permission::PermissionGate(PermissionTier::full_access).with_ledger(std::move(ledger));
  return stored(approve ? gate.approve(action, std::move(reviewer), std::move(reason), std::move(evidence))
                        : gate.reject(action, std::move(reviewer), std::move(reason), std::move(evidence)));
}

PolicyBridgeResult<std::string> record_for_fingerprint(std::string fingerprint, std::string_view required_tier,
                                                       bool approve, std::string reviewer, std::string reason,
                                                       std::optional<std::string> evidence,
                                                       const std::string& ledger_path) {
  HALYN_ASSIGN_OR_RETURN(const PermissionTier tier, parse_tier(required_tier));
  HALYN_ASSIGN_OR_RETURN(auto ledger, open_ledger(ledger_path));
  auto gate = permission::PermissionGate(PermissionTier::full_access).with_ledger(std::move(ledger));
  return stored(gate.record_for_fingerprint(std::move(fingerprint), tier, decision_of(approve), std::move(reviewer),
                                            std::move(reason), std::move(evidence)));
}

}  // namespace halyn_ffi_common::permgate
