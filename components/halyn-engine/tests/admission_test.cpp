#include "executor/run_path.hpp"
#include "halyn/engine/admission.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/engine/runtime.hpp"

namespace halyn_engine::executor {
namespace {

using admission::ActionIds;
using admission::AdmissionContext;
using admission::AdmissionDecision;
using admission::Allow;
using admission::GateOutcome;
using admission::NeedsApproval;
using admission::Reject;
using halyn_core::block_on;
using halyn_eventlog::Event;
using halyn_eventlog::EventKind;
using halyn_policy::permission::ApprovalDecision;
using Json = halyn_core::json::Json;

// Answers the same outcome every time and remembers what it was shown.
class ScriptedGate final : public admission::AdmissionGate {
 public:
  ScriptedGate(std::string name, GateOutcome outcome) : name_(std::move(name)), outcome_(std::move(outcome)) {}
  std::string name() const override { return name_; }
  boost::asio::awaitable<GateOutcome> evaluate(const halyn_ir::ActionProposal&,
                                               const AdmissionContext& context) override {
    seen.push_back(context);
    co_return outcome_;
  }
  std::vector<AdmissionContext> seen;

 private:
  std::string name_;
  GateOutcome outcome_;
};

using Gates = std::vector<std::pair<std::string, GateOutcome>>;

halyn_ir::ActionProposal proposal_with(std::vector<std::string> ids) {
  halyn_ir::ActionProposal proposal;
  proposal.id = "p1";
  for (std::string& id : ids) {
    halyn_ir::Action action;
    action.id = std::move(id);
    action.type = halyn_ir::ActionType::state_read;
    proposal.actions.push_back(std::move(action));
  }
  return proposal;
}

AdmissionDecision fold(const Gates& gates) {
  AdmissionDecision decision = AdmissionDecision::admit();
  for (const auto& [name, outcome] : gates) decision.absorb(name, outcome);
  return decision;
}

std::vector<Event> events_of(Runtime& runtime, EventKind kind) {
  return block_on([&]() -> boost::asio::awaitable<std::vector<Event>> {
    auto log = co_await runtime.services()->event_log->lock();
    std::vector<Event> found;
    for (const Event& event : log->events()) {
      if (event.kind == kind) found.push_back(event);
    }
    co_return found;
  }());
}

std::vector<std::shared_ptr<ScriptedGate>> install(Runtime& runtime, const Gates& gates) {
  std::vector<std::shared_ptr<ScriptedGate>> installed;
  for (const auto& [name, outcome] : gates) {
    installed.push_back(std::make_shared<ScriptedGate>(name, outcome));
    block_on(runtime.add_admission_gate(installed.back()));
  }
  return installed;
}

void install_ledger(Runtime& runtime, const std::map<std::string, ApprovalDecision>& approvals) {
  halyn_policy::permission::ApprovalLedger ledger;
  for (const auto& [fingerprint, decision] : approvals) {
    ASSERT_TRUE(ledger.record_decision(fingerprint, halyn_policy::permission::PermissionTier::full_access, decision,
                                       "operator", "checked", std::nullopt));
  }
  block_on(runtime.set_approval_ledger(std::move(ledger)));
}

TEST(AdmissionDecision, AdmitIsTheNeutralDecision) {
  AdmissionDecision decision = fold({{"A", Allow{}}, {"B", Allow{}}});
  EXPECT_TRUE(decision.admitted);
  EXPECT_FALSE(decision.rejected);
  EXPECT_FALSE(decision.gate);
  EXPECT_FALSE(decision.reason);
  EXPECT_TRUE(decision.blocked.empty());
  EXPECT_TRUE(decision.escalations.empty());
}

struct FoldCase {
  const char* name;
  Gates gates;
  bool rejected;
  std::string gate;
  std::string reason;
  ActionIds blocked;
  std::vector<std::string> escalated_gates;
};

TEST(AdmissionDecision, FirstRefusingGateNamesTheDecision) {
  const std::vector<FoldCase> cases = {
      {"allow then reject", {{"A", Allow{}}, {"B", Reject{"r", {"a1"}}}}, true, "B", "r", {"a1"}, {}},
      {"approval then reject",
       {{"A", NeedsApproval{"f", "ra", {"a1"}}}, {"B", Reject{"rb", {"a2"}}}},
       true, "A", "ra", {"a1", "a2"}, {"A"}},
      {"reject then approval",
       {{"A", Reject{"ra", {}}}, {"B", NeedsApproval{"f", "rb", {"a3"}}}},
       true, "A", "ra", {"a3"}, {"B"}},
      {"two rejections keep the first reason",
       {{"A", Reject{"ra", {"a1"}}}, {"B", Reject{"rb", {"a2"}}}},
       true, "A", "ra", {"a1", "a2"}, {}},
      {"two approvals",
       {{"A", NeedsApproval{"f1", "ra", {}}}, {"B", NeedsApproval{"f2", "rb", {}}}},
       false, "A", "ra", {}, {"A", "B"}},
  };
  for (const FoldCase& c : cases) {
    SCOPED_TRACE(c.name);
    AdmissionDecision decision = fold(c.gates);
    EXPECT_FALSE(decision.admitted);
    EXPECT_EQ(decision.rejected, c.rejected);
    EXPECT_EQ(decision.gate, c.gate);
    EXPECT_EQ(decision.reason, c.reason);
    EXPECT_EQ(decision.blocked, c.blocked);
    std::vector<std::string> escalated;
    for (const auto& escalation : decision.escalations) escalated.push_back(escalation.gate);
    EXPECT_EQ(escalated, c.escalated_gates);
  }
}

TEST(AdmissionDecision, EscalationKeepsItsOwnFingerprintReasonAndBlockedActions) {
  AdmissionDecision decision = fold({{"A", Reject{"ra", {"a1"}}}, {"B", NeedsApproval{"f", "rb", {"a2"}}}});
  ASSERT_EQ(decision.escalations.size(), 1u);
  EXPECT_EQ(decision.escalations[0].fingerprint, "f");
  EXPECT_EQ(decision.escalations[0].reason, "rb");
  EXPECT_EQ(decision.escalations[0].blocked, ActionIds{"a2"});
}

TEST(AdmissionGates, WithoutGatesEveryProposalIsAdmittedSilently) {
  Runtime runtime;
  AdmissionDecision decision = block_on(run_admission_gates(runtime, proposal_with({"a1"}), std::nullopt, std::nullopt));
  EXPECT_TRUE(decision.admitted);
  EXPECT_FALSE(decision.rejected);
  EXPECT_TRUE(block_on([&]() -> boost::asio::awaitable<bool> {
    co_return (co_await runtime.services()->event_log->lock())->events().empty();
  }()));
}

TEST(AdmissionGates, EveryGateIsAskedAndEachAnswerLoggedInOrder) {
  Runtime runtime;
  auto gates = install(runtime, {{"A", Reject{"ra", {"a1"}}},
                                 {"B", NeedsApproval{"f", "rb", {"a2"}}},
                                 {"C", Allow{}}});
  AdmissionDecision decision = block_on(run_admission_gates(runtime, proposal_with({"a1", "a2"}), std::nullopt, std::nullopt));
  EXPECT_TRUE(decision.rejected);
  EXPECT_EQ(decision.gate, "A");
  for (const auto& gate : gates) EXPECT_EQ(gate->seen.size(), 1u);

  auto events = events_of(runtime, EventKind::admission_gate_decision);
  ASSERT_EQ(events.size(), 3u);
  const std::vector<std::string_view> expected = {
      R"({"gate":"A","phase":"admission","decision":"reject","reason":"ra","blocked":["a1"]})",
      R"({"gate":"B","phase":"admission","decision":"needs_approval","reason":"rb","blocked":["a2"],"fingerprint":"f"})",
      R"({"gate":"C","phase":"admission","decision":"allow"})",
  };
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].data, halyn_core::json::read<halyn_core::json::JsonMap>(expected[i]).value()) << i;
    EXPECT_EQ(events[i].proposal_id, "p1");
    EXPECT_FALSE(events[i].action_id);
  }
}

TEST(AdmissionGates, GatesShareOneSnapshotWithTheCallerAndSession) {
  Runtime runtime;
  ASSERT_TRUE(runtime.services()->state->set("k", Json(1), "seed"));
  auto gates = install(runtime, {{"A", Allow{}}, {"B", Allow{}}});
  CallerContext caller{"agent-7", "acme", {}};
  AdmissionDecision decision = block_on(run_admission_gates(runtime, proposal_with({"a1"}), "s1", caller));
  EXPECT_TRUE(decision.admitted);
  for (const auto& gate : gates) {
    ASSERT_EQ(gate->seen.size(), 1u);
    const AdmissionContext& context = gate->seen[0];
    EXPECT_EQ(context.values.at("k"), Json(1));
    EXPECT_EQ(context.versions.count("k"), 1u);
    EXPECT_EQ(context.session_id, "s1");
    ASSERT_TRUE(context.caller);
    EXPECT_EQ(context.caller->caller_id, "agent-7");
    EXPECT_EQ(context.caller->tenant_id, "acme");
  }
  EXPECT_EQ(gates[0]->seen[0].versions, gates[1]->seen[0].versions);
}

struct ReviewCase {
  const char* name;
  Gates gates;
  std::map<std::string, ApprovalDecision> approvals;
  std::optional<std::string> refusal;
  std::vector<std::string> recorded_fingerprints;
};

TEST(AdmissionReview, ReadsTheDecisionAgainstTheApprovalLedger) {
  const std::vector<ReviewCase> cases = {
      {"admitted", {{"A", Allow{}}}, {}, std::nullopt, {}},
      {"rejection", {{"A", Allow{}}, {"B", Reject{"r", {"a1"}}}}, {}, "r (gate: B)", {}},
      {"rejection wins over an approved escalation",
       {{"A", NeedsApproval{"f", "ra", {}}}, {"B", Reject{"rb", {}}}},
       {{"f", ApprovalDecision::approved}},
       "ra (gate: A)",
       {}},
      {"second escalation not yet decided",
       {{"A", NeedsApproval{"f1", "ra", {}}}, {"B", NeedsApproval{"f2", "rb", {}}}},
       {{"f1", ApprovalDecision::approved}},
       "requires human approval (gate: B; rb); approve fingerprint 'f2' then re-run",
       {}},
      {"operator rejected",
       {{"A", NeedsApproval{"f1", "ra", {}}}},
       {{"f1", ApprovalDecision::rejected}},
       "rejected by operator (gate: A; fingerprint: f1)",
       {}},
      {"all approved",
       {{"A", NeedsApproval{"f1", "ra", {}}}, {"B", NeedsApproval{"f2", "rb", {}}}},
       {{"f1", ApprovalDecision::approved}, {"f2", ApprovalDecision::approved}},
       std::nullopt,
       {"f1", "f2"}},
  };
  for (const ReviewCase& c : cases) {
    SCOPED_TRACE(c.name);
    Runtime runtime;
    install_ledger(runtime, c.approvals);
    auto proposal = proposal_with({"a1", "a2"});
    auto refusal = block_on(review_admission(runtime, fold(c.gates), proposal, ProposalRole::submitted));
    EXPECT_EQ(refusal ? std::optional(refusal->text) : std::nullopt, c.refusal);

    auto recorded = events_of(runtime, EventKind::approval_recorded);
    std::vector<std::string> fingerprints;
    for (const Event& event : recorded) {
      fingerprints.push_back(event.data.at("fingerprint").get<std::string>());
      EXPECT_EQ(event.data.at("approval"), Json("approved"));
      EXPECT_EQ(event.data.at("applied"), Json(true));
      EXPECT_EQ(event.proposal_id, "p1");
    }
    EXPECT_EQ(fingerprints, c.recorded_fingerprints);
  }
}

TEST(AdmissionReview, ApprovedEscalationNamesItsGateInTheRecord) {
  Runtime runtime;
  install_ledger(runtime, {{"f1", ApprovalDecision::approved}});
  auto refusal = block_on(review_admission(runtime, fold({{"A", NeedsApproval{"f1", "ra", {}}}}), proposal_with({"a1"}),
                                           ProposalRole::submitted));
  EXPECT_FALSE(refusal);
  auto recorded = events_of(runtime, EventKind::approval_recorded);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].data.at("gate"), Json("A"));
}

TEST(AdmissionReview, WithoutALedgerNothingIsApproved) {
  Runtime runtime;
  EXPECT_FALSE(block_on(admission_decision(runtime, "f1")));
  auto refusal = block_on(review_admission(runtime, fold({{"A", NeedsApproval{"f1", "ra", {"a1"}}}}),
                                           proposal_with({"a1"}), ProposalRole::submitted));
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->text, "requires human approval (gate: A; ra); approve fingerprint 'f1' then re-run");
}

TEST(AdmissionReview, ARevisedPlanIsRefusedWithItsOwnTextAndRecordsNoApproval) {
  const std::vector<std::pair<Gates, std::string>> cases = {
      {{{"B", Reject{"r", {}}}}, "admission gate blocked replan (gate: B; r)"},
      {{{"A", NeedsApproval{"f1", "ra", {}}}}, "admission gate blocked replan (gate: A; ra)"},
      {{{"A", NeedsApproval{"f2", "rb", {}}}}, "admission gate blocked replan (gate: A; rb)"},
  };
  for (const auto& [gates, text] : cases) {
    Runtime runtime;
    install_ledger(runtime, {{"f2", ApprovalDecision::rejected}});
    auto refusal = block_on(review_admission(runtime, fold(gates), proposal_with({"a1"}), ProposalRole::revised));
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->text, text);
  }

  Runtime runtime;
  install_ledger(runtime, {{"f1", ApprovalDecision::approved}});
  auto admitted = block_on(review_admission(runtime, fold({{"A", NeedsApproval{"f1", "ra", {}}}}), proposal_with({"a1"}),
                                            ProposalRole::revised));
  EXPECT_FALSE(admitted);
  EXPECT_TRUE(events_of(runtime, EventKind::approval_recorded).empty());
}

TEST(AdmissionReview, DefaultsFillADecisionWithoutGateOrReason) {
  Runtime runtime;
  AdmissionDecision decision = AdmissionDecision::admit();
  decision.admitted = false;
  auto submitted = block_on(review_admission(runtime, decision, proposal_with({"a1"}), ProposalRole::submitted));
  auto revised = block_on(review_admission(runtime, decision, proposal_with({"a1"}), ProposalRole::revised));
  ASSERT_TRUE(submitted && revised);
  EXPECT_EQ(submitted->text, "blocked by admission gate (gate: admission)");
  EXPECT_EQ(revised->text, "admission gate blocked replan (gate: admission; blocked by admission gate)");
}

TEST(AdmissionReview, RefusalRejectsTheBlockedActionsWithItsTextAndTheRestByGate) {
  Runtime runtime;
  auto proposal = proposal_with({"a1", "a2", "a3"});
  auto refusal = block_on(review_admission(runtime, fold({{"A", Reject{"ra", {"a2"}}}}), proposal,
                                           ProposalRole::submitted));
  ASSERT_TRUE(refusal);
  auto results = reject_all_for_admission(proposal.actions, *refusal);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].error, "proposal blocked by admission gate: A");
  EXPECT_EQ(results[1].error, "ra (gate: A)");
  EXPECT_EQ(results[2].error, "proposal blocked by admission gate: A");
}

}  // namespace
}  // namespace halyn_engine::executor
