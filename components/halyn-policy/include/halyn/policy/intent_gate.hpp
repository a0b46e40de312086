// Closing the loop between the intent-drift gate and human approvals.
//
// The intent gate sorts out-of-intent actions into hard blocks and
// violations a human must decide. Here each of the latter gets a stable
// fingerprint, "intent:{tool|target|capability}:{action}:{detail}", built
// verbatim from the violation's texts (recorded decisions depend on that
// exact form); an approved one stops holding the plan back, a rejected one
// becomes a block, an undecided one is pending under its fingerprint. Hard
// blocks are never looked up and no approval clears them.
//
// Pure apart from reading the ledger; any thread while nobody writes it.
#pragma once

#include <string>
#include <vector>

#include "halyn/core/record.hpp"
#include "halyn/policy/approval_ledger.hpp"
#include "halyn/verify/intent.hpp"

namespace halyn_policy::intent_gate {

using halyn_verify::intent::IntentGateDecision;
using halyn_verify::intent::IntentViolation;

std::string intent_fingerprint(const IntentViolation& violation);

struct PendingIntentApproval {
  std::string fingerprint;
  IntentViolation violation;

  friend bool operator==(const PendingIntentApproval&, const PendingIntentApproval&) = default;
};

inline const auto& json_record(std::type_identity<PendingIntentApproval>) {
  using namespace halyn_core::json;
  static const Record<PendingIntentApproval> r("PendingIntentApproval", {
      field("fingerprint", &PendingIntentApproval::fingerprint),
      field("violation", &PendingIntentApproval::violation),
  });
  return r;
}

struct IntentEnforcement {
  // Only when nothing is blocked and nothing is pending.
  bool commit = false;
  // Hard blocks first, then the violations a human rejected.
  std::vector<IntentViolation> blocked;
  std::vector<PendingIntentApproval> pending;
  std::string reason;

  friend bool operator==(const IntentEnforcement&, const IntentEnforcement&) = default;
};

inline const auto& json_record(std::type_identity<IntentEnforcement>) {
  using namespace halyn_core::json;
  static const Record<IntentEnforcement> r("IntentEnforcement", {
      field("commit", &IntentEnforcement::commit),
      field("blocked", &IntentEnforcement::blocked),
      field("pending", &IntentEnforcement::pending),
      field("reason", &IntentEnforcement::reason),
  });
  return r;
}

IntentEnforcement enforce_intent(const IntentGateDecision& decision, const permission::ApprovalLedger& ledger);

}  // namespace halyn_policy::intent_gate
