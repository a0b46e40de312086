#include "halyn/policy/intent_gate.hpp"

#include <fmt/format.h>

#include "halyn/policy/ledger_partition.hpp"

namespace halyn_policy::intent_gate {

namespace {

std::string_view kind_word(halyn_verify::intent::IntentViolationKind kind) {
  using Kind = halyn_verify::intent::IntentViolationKind;
  switch (kind) {
    case Kind::tool_out_of_intent: return "tool";
    case Kind::target_out_of_intent: return "target";
    case Kind::forbidden_capability: return "capability";
  }
  return "";
}

}  // namespace

std::string intent_fingerprint(const IntentViolation& violation) {
  return fmt::format("intent:{}:{}:{}", kind_word(violation.kind), violation.action, violation.detail);
}

IntentEnforcement enforce_intent(const IntentGateDecision& decision, const permission::ApprovalLedger& ledger) {
  auto partition = permission::partition_by_ledger(decision.blocked, decision.needs_approval, intent_fingerprint, ledger);
  IntentEnforcement enforcement;
  enforcement.blocked = std::move(partition.blocked);
  for (auto& [fingerprint, violation] : partition.pending) {
    enforcement.pending.push_back({std::move(fingerprint), std::move(violation)});
  }
  const std::size_t blocked = enforcement.blocked.size();
  const std::size_t pending = enforcement.pending.size();
  if (blocked > 0) {
    enforcement.reason =
        fmt::format("blocked: {} out-of-intent action(s) refused ({} pending approval)", blocked, pending);
  } else if (pending > 0) {
    enforcement.reason = fmt::format("{} out-of-intent action(s) await human approval", pending);
  } else {
    enforcement.commit = true;
    enforcement.reason = "no out-of-intent actions require action \u2014 may commit";
  }
  return enforcement;
}

}  // namespace halyn_policy::intent_gate
