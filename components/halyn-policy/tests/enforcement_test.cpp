#include <gtest/gtest.h>

#include "halyn/policy/flow_gate.hpp"
#include "halyn/policy/intent_gate.hpp"

namespace halyn_policy {
namespace {

using halyn_verify::infoflow::FlowViolationKind;
using halyn_verify::intent::IntentViolationKind;
using permission::ApprovalDecision;
using permission::ApprovalLedger;
using permission::PermissionTier;

intent_gate::IntentViolation drift(std::string action, IntentViolationKind kind, std::string detail) {
  return {.action = std::move(action), .kind = kind, .detail = std::move(detail), .explanation = "e"};
}

flow_gate::FlowViolation hazard(std::vector<std::string> actions, std::optional<std::string> key) {
  return {.kind = FlowViolationKind::sensitive_to_sink, .actions = std::move(actions), .key = std::move(key)};
}

void decide(ApprovalLedger& ledger, const std::string& fingerprint, ApprovalDecision decision) {
  ASSERT_TRUE(ledger.record_decision(fingerprint, PermissionTier::full_access, decision, "r", "why", std::nullopt));
}

TEST(Enforcement, Fingerprints) {
  EXPECT_EQ(intent_gate::intent_fingerprint(drift("a2", IntentViolationKind::target_out_of_intent, "/etc/hosts")),
            "intent:target:a2:/etc/hosts");
  EXPECT_EQ(intent_gate::intent_fingerprint(drift("a1", IntentViolationKind::tool_out_of_intent, "rm")),
            "intent:tool:a1:rm");
  EXPECT_EQ(intent_gate::intent_fingerprint(drift("a:1", IntentViolationKind::forbidden_capability, "net")),
            "intent:capability:a:1:net");
  EXPECT_EQ(flow_gate::flow_fingerprint(hazard({"b", "a"}, "account.balance")),
            "flow:sensitive_to_sink:a,b:account.balance");
  EXPECT_EQ(flow_gate::flow_fingerprint(hazard({"b", "a"}, std::nullopt)), "flow:sensitive_to_sink:a,b:");
  EXPECT_EQ(flow_gate::flow_fingerprint({.kind = FlowViolationKind::forbidden_sequence, .actions = {"B", "a"}}),
            "flow:forbidden_sequence:B,a:");
}

TEST(Enforcement, NothingToDecideMayGoOn) {
  const ApprovalLedger ledger;
  const auto intent = intent_gate::enforce_intent({}, ledger);
  EXPECT_TRUE(intent.commit);
  EXPECT_TRUE(intent.blocked.empty() && intent.pending.empty());
  EXPECT_EQ(intent.reason, "no out-of-intent actions require action — may commit");
  const auto flow = flow_gate::enforce_flow({}, ledger);
  EXPECT_TRUE(flow.allow);
  EXPECT_EQ(flow.reason, "no flow hazards require action — may proceed");
}

TEST(Enforcement, IntentSortsByTheLedgerAndNeverClearsAHardBlock) {
  const auto hard = drift("a0", IntentViolationKind::tool_out_of_intent, "sudo");
  const auto approved = drift("a1", IntentViolationKind::tool_out_of_intent, "curl");
  const auto rejected = drift("a2", IntentViolationKind::target_out_of_intent, "/etc/hosts");
  const auto undecided = drift("a3", IntentViolationKind::forbidden_capability, "network");
  ApprovalLedger ledger;
  decide(ledger, intent_gate::intent_fingerprint(hard), ApprovalDecision::approved);
  decide(ledger, intent_gate::intent_fingerprint(approved), ApprovalDecision::approved);
  decide(ledger, intent_gate::intent_fingerprint(rejected), ApprovalDecision::rejected);

  intent_gate::IntentGateDecision decision;
  decision.needs_approval = {approved, rejected, undecided};
  const auto three = intent_gate::enforce_intent(decision, ledger);
  EXPECT_FALSE(three.commit);
  EXPECT_EQ(three.blocked, std::vector{rejected});
  EXPECT_EQ(three.pending, (std::vector<intent_gate::PendingIntentApproval>{{"intent:capability:a3:network", undecided}}));
  EXPECT_EQ(three.reason, "blocked: 1 out-of-intent action(s) refused (1 pending approval)");

  decision.blocked = {hard};
  decision.needs_approval = {approved};
  const auto hard_only = intent_gate::enforce_intent(decision, ledger);
  EXPECT_EQ(hard_only.blocked, std::vector{hard});
  EXPECT_EQ(hard_only.reason, "blocked: 1 out-of-intent action(s) refused (0 pending approval)");

  decision.blocked.clear();
  decision.needs_approval = {undecided, undecided};
  const auto twice = intent_gate::enforce_intent(decision, ApprovalLedger());
  ASSERT_EQ(twice.pending.size(), 2u);
  EXPECT_EQ(twice.pending[0].fingerprint, twice.pending[1].fingerprint);
  EXPECT_EQ(twice.reason, "2 out-of-intent action(s) await human approval");

  decision.needs_approval = {approved};
  EXPECT_TRUE(intent_gate::enforce_intent(decision, ledger).commit);
}

TEST(Enforcement, FlowSortsByTheLedgerAndSharesFingerprintsAcrossActionOrder) {
  const auto approved = hazard({"b", "a"}, "k");
  const auto same_reordered = hazard({"a", "b"}, "k");
  const auto rejected = hazard({"c"}, std::nullopt);
  const auto undecided = hazard({"d"}, "secret");
  ApprovalLedger ledger;
  decide(ledger, flow_gate::flow_fingerprint(approved), ApprovalDecision::approved);
  decide(ledger, flow_gate::flow_fingerprint(rejected), ApprovalDecision::rejected);

  flow_gate::FlowGateDecision decision;
  decision.needs_approval = {approved, same_reordered, rejected, undecided};
  const auto enforced = flow_gate::enforce_flow(decision, ledger);
  EXPECT_FALSE(enforced.allow);
  EXPECT_EQ(enforced.blocked, std::vector{rejected});
  EXPECT_EQ(enforced.pending, (std::vector<flow_gate::PendingFlowApproval>{{"flow:sensitive_to_sink:d:secret", undecided}}));
  EXPECT_EQ(enforced.reason, "blocked: 1 flow hazard(s) refused (1 pending approval)");

  decision.needs_approval = {undecided};
  EXPECT_EQ(flow_gate::enforce_flow(decision, ledger).reason, "1 flow hazard(s) await human approval");
  EXPECT_EQ(halyn_core::json::write(flow_gate::enforce_flow(decision, ledger)),
            R"({"allow":false,"blocked":[],"pending":[{"fingerprint":"flow:sensitive_to_sink:d:secret","violation":)" +
                halyn_core::json::write(undecided) + R"(}],"reason":"1 flow hazard(s) await human approval"})");
}

}  // namespace
}  // namespace halyn_policy
