// Whether the tier granted to a caller is enough to run an action, with
// human decisions recorded earlier taking precedence.
//
// For one action the gate classifies the tier it needs now (R), takes its
// fingerprint, and then:
// - a recorded rejection denies it, whatever the tiers;
// - a recorded approval allows it while R stays at or below the tier it was
//   approved at, and asks again once the action classifies higher;
// - without a record, actions below full_access are allowed when the grant
//   covers them, and full_access actions always need a human: a full_access
//   grant does not waive that.
// A per-call tier can only narrow the gate's standing grant.
//
// Thread-safety: evaluation only reads the gate and the ledger it is given;
// `approve`, `reject` and `record_for_fingerprint` change the gate's own
// ledger and need exclusive access.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "halyn/core/record.hpp"
#include "halyn/ir/action.hpp"
#include "halyn/policy/approval_ledger.hpp"
#include "halyn/policy/error.hpp"
#include "halyn/policy/permission_tier.hpp"
#include "halyn/policy/risk_classifier.hpp"

namespace halyn_policy::permission {

struct GateAllow {
  PermissionTier required = PermissionTier::read_only;
  PermissionTier granted = PermissionTier::read_only;
};

struct GateNeedsApproval {
  PermissionTier required = PermissionTier::read_only;
  PermissionTier granted = PermissionTier::read_only;
  std::string fingerprint;
  std::string reason;
};

// Carries no granted tier: no grant lifts a rejection.
struct GateDeny {
  PermissionTier required = PermissionTier::read_only;
  std::string fingerprint;
  std::string reason;
};

inline const auto& json_record(std::type_identity<GateAllow>) {
  using namespace halyn_core::json;
  static const Record<GateAllow> r("variant GateDecision::Allow", {
      field("required", &GateAllow::required),
      field("granted", &GateAllow::granted),
  });
  return r;
}

inline const auto& json_record(std::type_identity<GateNeedsApproval>) {
  using namespace halyn_core::json;
  static const Record<GateNeedsApproval> r("variant GateDecision::NeedsApproval", {
      field("required", &GateNeedsApproval::required),
      field("granted", &GateNeedsApproval::granted),
      field("fingerprint", &GateNeedsApproval::fingerprint),
      field("reason", &GateNeedsApproval::reason),
  });
  return r;
}

inline const auto& json_record(std::type_identity<GateDeny>) {
  using namespace halyn_core::json;
  static const Record<GateDeny> r("variant GateDecision::Deny", {
      field("required", &GateDeny::required),
      field("fingerprint", &GateDeny::fingerprint),
      field("reason", &GateDeny::reason),
  });
  return r;
}

// Tagged by "decision": "allow", "needs_approval", "deny".
struct GateDecision : std::variant<GateAllow, GateNeedsApproval, GateDeny> {
  using variant::variant;
};

inline const auto& json_tagged(std::type_identity<GateDecision>) {
  using namespace halyn_core::json;
  static const Tagged<GateDecision> t("GateDecision", "decision",
                                      {alternative<GateAllow>("allow"), alternative<GateNeedsApproval>("needs_approval"),
                                       alternative<GateDeny>("deny")});
  return t;
}

// The two answers for one action; nothing gates on reversibility.
struct ActionAxes {
  GateDecision decision;
  halyn_ir::Reversibility reversibility = halyn_ir::Reversibility::irreversible;
};

class PermissionGate {
 public:
  // A gate with the default classifier, an empty in-memory ledger and the
  // standing grant `granted`.
  explicit PermissionGate(PermissionTier granted) : granted_(granted) {}

  // The gate with its ledger replaced.
  PermissionGate with_ledger(ApprovalLedger ledger) && {
    ledger_ = std::move(ledger);
    return std::move(*this);
  }

  // The decision for `action` under `granted`, consulting `ledger`;
  // `haystack` must be action_haystack(action).
  GateDecision evaluate_with_granted_haystack(const halyn_ir::Action& action, PermissionTier granted,
                                              const ApprovalLedger& ledger, std::string_view haystack) const;

  // Decision and reversibility, sharing one haystack. `granted` narrows the
  // standing grant; `ledger` defaults to the gate's own.
  ActionAxes evaluate_axes(const halyn_ir::Action& action, std::optional<PermissionTier> granted = std::nullopt,
                           const ApprovalLedger* ledger = nullptr) const;

  // A record of `decision` about `action` as it classifies now, decided
  // now; stores nothing.
  ApprovalRecord decision_record(const halyn_ir::Action& action, ApprovalDecision decision, std::string reviewer,
                                 std::string reason, std::optional<std::string> evidence) const;

  // Store a decision in the gate's own ledger (and its journal); on an
  // error nothing is stored.
  PolicyResult<ApprovalRecord> approve(const halyn_ir::Action& action, std::string reviewer, std::string reason,
                                       std::optional<std::string> evidence = std::nullopt);
  PolicyResult<ApprovalRecord> reject(const halyn_ir::Action& action, std::string reviewer, std::string reason,
                                      std::optional<std::string> evidence = std::nullopt);
  PolicyResult<ApprovalRecord> record_for_fingerprint(std::string fingerprint, PermissionTier required_tier,
                                                      ApprovalDecision decision, std::string reviewer,
                                                      std::string reason, std::optional<std::string> evidence);

  PermissionTier granted() const { return granted_; }
  // The lowest required tier that always needs a human decision.
  static constexpr PermissionTier approval_tier() { return PermissionTier::full_access; }
  const ApprovalLedger& ledger() const { return ledger_; }
  RiskClassifier& classifier() { return classifier_; }
  const RiskClassifier& classifier() const { return classifier_; }

 private:
  RiskClassifier classifier_;
  ApprovalLedger ledger_;
  PermissionTier granted_;
};

}  // namespace halyn_policy::permission
