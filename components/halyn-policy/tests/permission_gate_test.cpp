#include "halyn/policy/permission_gate.hpp"

#include <gtest/gtest.h>

#include "action_fixture.hpp"
#include "halyn/policy/haystack.hpp"

namespace halyn_policy::permission {
namespace {

using halyn_core::json::Json;
using testing::action_of;

constexpr std::string_view kRead = R"({"type":"state_read","parameters":{"key":"k"}})";
constexpr std::string_view kWrite = R"({"type":"state_write","parameters":{"key":"k","value":1}})";
constexpr std::string_view kDelete = R"({"type":"tool_call","tool":"deleteFile","parameters":{"path":"a"}})";

Json decision_json(const ActionAxes& axes) { return halyn_core::json::to_value(axes.decision); }

struct Prior {
  std::string_view action;
  PermissionTier tier;
  ApprovalDecision decision;
};

TEST(PermissionGate, DecidesEachEdgeCase) {
  struct Row {
    std::string name;
    std::string_view action;
    PermissionTier granted;
    std::optional<Prior> prior;
    std::string_view expected;  // the decision's JSON, without the fingerprint
  };
  const Row rows[] = {
      {"read-only allow", kRead, PermissionTier::read_only, std::nullopt,
       R"({"decision":"allow","granted":"read_only","required":"read_only"})"},
      {"sandbox over a read-only grant", kWrite, PermissionTier::read_only, std::nullopt,
       R"({"decision":"needs_approval","granted":"read_only","reason":"action requires sandbox_edit but session is granted only read_only","required":"sandbox_edit"})"},
      {"full access always asks", kDelete, PermissionTier::full_access, std::nullopt,
       R"({"decision":"needs_approval","granted":"full_access","reason":"full_access actions require human approval before execution","required":"full_access"})"},
      {"approved at full access", kDelete, PermissionTier::sandbox_edit,
       Prior{kDelete, PermissionTier::full_access, ApprovalDecision::approved},
       R"({"decision":"allow","granted":"sandbox_edit","required":"full_access"})"},
      {"approved lower, reclassified", kDelete, PermissionTier::full_access,
       Prior{kDelete, PermissionTier::sandbox_edit, ApprovalDecision::approved},
       R"({"decision":"needs_approval","granted":"full_access","reason":"operation reclassified sandbox_edit → full_access since it was approved; re-approval required","required":"full_access"})"},
      {"rejected", kDelete, PermissionTier::full_access,
       Prior{kDelete, PermissionTier::full_access, ApprovalDecision::rejected},
       R"j({"decision":"deny","reason":"previously rejected by alice (too risky)","required":"full_access"})j"},
      {"rejected read", kRead, PermissionTier::full_access,
       Prior{kRead, PermissionTier::read_only, ApprovalDecision::rejected},
       R"j({"decision":"deny","reason":"previously rejected by alice (too risky)","required":"read_only"})j"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto action = action_of(row.action);
    PermissionGate gate(row.granted);
    if (row.prior) {
      ASSERT_TRUE(gate.record_for_fingerprint(action_fingerprint(action_of(row.prior->action)), row.prior->tier,
                                              row.prior->decision, "alice", "too risky", std::nullopt));
    }
    Json decision = decision_json(gate.evaluate_axes(action));
    if (decision["decision"] != "allow") {
      EXPECT_EQ(decision["fingerprint"], action_fingerprint(action));
      decision.erase("fingerprint");
    }
    EXPECT_EQ(halyn_core::json::write(decision), row.expected);
  }
}

TEST(PermissionGate, APerCallTierOnlyNarrowsTheStandingGrant) {
  const PermissionGate gate(PermissionTier::sandbox_edit);
  const auto write = action_of(kWrite);
  auto above = decision_json(gate.evaluate_axes(write, PermissionTier::full_access));
  EXPECT_EQ(above["decision"], "allow");
  EXPECT_EQ(above["granted"], "sandbox_edit");
  auto below = decision_json(gate.evaluate_axes(write, PermissionTier::read_only));
  EXPECT_EQ(below["decision"], "needs_approval");
  EXPECT_EQ(below["granted"], "read_only");
}

TEST(PermissionGate, EvaluatesAgainstTheLedgerItIsGiven) {
  const PermissionGate gate(PermissionTier::full_access);
  const auto action = action_of(kDelete);
  ApprovalLedger other;
  ASSERT_TRUE(other.record(gate.decision_record(action, ApprovalDecision::approved, "bob", "fine", std::nullopt)));
  EXPECT_EQ(decision_json(gate.evaluate_axes(action, std::nullopt, &other))["decision"], "allow");
  EXPECT_EQ(decision_json(gate.evaluate_axes(action))["decision"], "needs_approval");
}

TEST(PermissionGate, ApproveAndRejectStoreTheActionAsItClassifiesNow) {
  PermissionGate gate(PermissionTier::read_only);
  const auto action = action_of(kDelete);
  auto approved = gate.approve(action, "alice", "ok", "ticket 7");
  ASSERT_TRUE(approved.has_value());
  EXPECT_EQ(approved->fingerprint, action_fingerprint(action));
  EXPECT_EQ(approved->required_tier, PermissionTier::full_access);
  EXPECT_EQ(approved->evidence, "ticket 7");
  auto rejected = gate.reject(action, "bob", "no");
  ASSERT_TRUE(rejected.has_value());
  EXPECT_EQ(gate.ledger().lookup(approved->fingerprint)->decision, ApprovalDecision::rejected);
  EXPECT_EQ(gate.evaluate_axes(action).reversibility, halyn_ir::Reversibility::irreversible);
}

}  // namespace
}  // namespace halyn_policy::permission
