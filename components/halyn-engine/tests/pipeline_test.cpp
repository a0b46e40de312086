#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "halyn/core/runtime.hpp"
#include "run_path_fixture.hpp"

namespace halyn_engine::executor {
namespace {

using halyn_core::block_on;
using halyn_ir::ActionStatus;
using halyn_ir::ProposalLineageStatus;
using testing::action_of;
using testing::Json;
using testing::kinds_of;
using testing::RecordingStore;

class RefusingGate final : public admission::AdmissionGate {
 public:
  std::string name() const override { return "guard"; }
  boost::asio::awaitable<admission::GateOutcome> evaluate(const halyn_ir::ActionProposal&,
                                                          const admission::AdmissionContext&) override {
    co_return admission::Reject{"too risky", {"b"}};
  }
};

struct Pipeline {
  Runtime runtime;
  std::shared_ptr<testing::ScriptedExecutor> host;
  std::shared_ptr<RecordingStore> store = std::make_shared<RecordingStore>();

  explicit Pipeline(std::vector<testing::Step> script = {testing::Step{}})
      : host(std::make_shared<testing::ScriptedExecutor>(std::move(script))) {
    runtime = std::move(runtime).with_executor(host);
    runtime.set_trajectory_store(store);
    block_on(runtime.register_tool("t"));
  }

  halyn_ir::ProposalResult execute(std::vector<std::string_view> actions) {
    halyn_ir::ActionProposal proposal;
    proposal.id = "p1";
    for (auto text : actions) proposal.actions.push_back(action_of(text));
    return block_on(runtime.execute(std::move(proposal)));
  }
};

TEST(Pipeline, RefusesMalformedProposalsWhole) {
  struct Case {
    std::string name;
    std::vector<std::string_view> actions;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"duplicate ids",
       {R"({"id":"a","tool":"t"})", R"({"id":"b","tool":"t"})", R"({"id":"b","tool":"t"})"},
       "duplicate action id 'b'"},
      // The first repeat in proposal order, not the first id repeated.
      {"two ids repeated",
       {R"({"id":"z","tool":"t"})", R"({"id":"b","tool":"t"})", R"({"id":"b","tool":"t"})",
        R"({"id":"z","tool":"t"})"},
       "duplicate action id 'b'"},
      {"one id three times",
       {R"({"id":"b","tool":"t"})", R"({"id":"a","tool":"t"})", R"({"id":"b","tool":"t"})",
        R"({"id":"a","tool":"t"})", R"({"id":"b","tool":"t"})"},
       "duplicate action id 'b'"},
      {"later id repeated first",
       {R"({"id":"b","tool":"t"})", R"({"id":"a","tool":"t"})", R"({"id":"c","tool":"t"})",
        R"({"id":"a","tool":"t"})", R"({"id":"b","tool":"t"})"},
       "duplicate action id 'a'"},
      {"retry overflow",
       {R"({"id":"a","tool":"t"})",
        R"({"id":"r","tool":"t","failure_behavior":"retry","max_retries":4294967295})"},
       "action 'r' retry attempt count overflows u32"},
  };
  for (const auto& c : cases) {
    Pipeline p;
    auto result = p.execute(c.actions);
    ASSERT_EQ(result.results.size(), c.actions.size()) << c.name;
    for (const auto& r : result.results) {
      EXPECT_EQ(r.status, ActionStatus::rejected) << c.name;
      EXPECT_EQ(r.error, c.reason) << c.name;
    }
    ASSERT_EQ(result.replan_lineage.size(), 1u) << c.name;
    EXPECT_EQ(result.replan_lineage[0].status, ProposalLineageStatus::rejected) << c.name;
    EXPECT_EQ(result.replan_lineage[0].rejection_reason, c.reason) << c.name;
    EXPECT_TRUE(result.replan_lineage[0].proposal_digest.has_value()) << c.name;
    EXPECT_TRUE(result.accepted_proposal_preimages.empty()) << c.name;
    EXPECT_EQ(result.cost.actions_rejected, 0u) << c.name;
    EXPECT_TRUE(p.host->calls().empty()) << c.name;
    EXPECT_EQ(kinds_of(p.runtime), (std::vector<std::string>{"state_rollback"})) << c.name;
    EXPECT_TRUE(p.store->outcomes.empty()) << c.name;
  }
}

TEST(Pipeline, RunsAndRecordsOutcome) {
  struct Case {
    std::string name;
    std::vector<std::string_view> actions;
    std::vector<ActionStatus> statuses;
    TrajectoryOutcome outcome;
    bool host_fails = false;
  };
  const std::vector<Case> cases = {
      {"no actions", {}, {}, TrajectoryOutcome::success},
      {"write then read back",
       {R"({"id":"w","type":"state_write","parameters":{"key":"k","value":1}})",
        R"({"id":"check","type":"assertion","parameters":{"key":"k","expected":1},"state_dependencies":["k"]})"},
       {ActionStatus::succeeded, ActionStatus::succeeded},
       TrajectoryOutcome::success},
      {"integer written, float expected",
       {R"({"id":"w","type":"state_write","parameters":{"key":"k","value":1}})",
        R"({"id":"check","type":"assertion","parameters":{"key":"k","expected":1.0},"state_dependencies":["k"]})"},
       {ActionStatus::succeeded, ActionStatus::failed},
       TrajectoryOutcome::failed},
      {"failed action, no planner", {R"({"id":"a","tool":"t"})"}, {ActionStatus::failed}, TrajectoryOutcome::failed,
       true},
  };
  for (const auto& c : cases) {
    Pipeline p({c.host_fails ? testing::Step::fails("boom") : testing::Step{}});
    auto result = p.execute(c.actions);
    std::vector<ActionStatus> statuses;
    for (const auto& r : result.results) statuses.push_back(r.status);
    EXPECT_EQ(statuses, c.statuses) << c.name;
    EXPECT_EQ(result.original_proposal_id, "p1") << c.name;
    ASSERT_EQ(result.replan_lineage.size(), 1u) << c.name;
    EXPECT_EQ(result.replan_lineage[0].status, ProposalLineageStatus::accepted) << c.name;
    ASSERT_EQ(result.accepted_proposal_preimages.size(), 1u) << c.name;
    EXPECT_EQ(result.accepted_proposal_preimages[0].generation, 0u) << c.name;
    EXPECT_EQ(p.store->outcomes, std::vector<TrajectoryOutcome>{c.outcome}) << c.name;
    for (const auto& kind : kinds_of(p.runtime)) EXPECT_EQ(kind.find("replan"), std::string::npos) << c.name;
  }
}

TEST(Pipeline, AdmissionRefusalRejectsEveryActionAndRecordsTrajectory) {
  Pipeline p;
  block_on(p.runtime.add_admission_gate(std::make_shared<RefusingGate>()));
  auto result = p.execute({R"({"id":"a","tool":"t"})", R"({"id":"b","tool":"t"})"});

  ASSERT_EQ(result.results.size(), 2u);
  EXPECT_EQ(result.results[0].error, "proposal blocked by admission gate: guard");
  EXPECT_EQ(result.results[1].error, "too risky (gate: guard)");
  ASSERT_EQ(result.replan_lineage.size(), 1u);
  EXPECT_EQ(result.replan_lineage[0].rejection_reason, "too risky (gate: guard)");
  EXPECT_TRUE(p.host->calls().empty());
  EXPECT_EQ(kinds_of(p.runtime).back(), "state_rollback");
  EXPECT_EQ(p.store->outcomes, std::vector<TrajectoryOutcome>{TrajectoryOutcome::failed});
}

}  // namespace
}  // namespace halyn_engine::executor
