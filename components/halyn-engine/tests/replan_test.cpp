// Revised plans: when the pipeline asks a planner, what it checks in an
// answer, and how the execution's lineage and outcome record it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "halyn/core/atomic_file.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/eventlog/event_digest.hpp"
#include "halyn/testing/manual_clock.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "run_path_fixture.hpp"

namespace halyn_engine::executor {
namespace {

using namespace std::chrono_literals;
using halyn_core::block_on;
using halyn_ir::ActionStatus;
using halyn_ir::ProposalLineageStatus;
using testing::action_of;
using testing::Json;
using testing::JsonMap;
using testing::RecordingStore;
using testing::Step;
using Answer = halyn_core::Result<halyn_ir::ActionProposal, ReplanError>;

halyn_ir::ActionProposal proposal_of(std::string id, std::vector<std::string_view> actions) {
  halyn_ir::ActionProposal proposal;
  proposal.id = std::move(id);
  proposal.source = "planner-test";
  proposal.context = {{"goal", Json("ship")}};
  for (auto text : actions) proposal.actions.push_back(action_of(text));
  return proposal;
}

Answer plan(std::string id, std::vector<std::string_view> actions) { return proposal_of(std::move(id), actions); }

Answer planner_error(std::string text) { return halyn_core::fail(ReplanErrc::failed, std::move(text)); }

// Answers from its script, in order; the last answer repeats. Remembers each
// context and how long the runtime's clock had slept when it was asked.
class ScriptedPlanner final : public ReplanCallback {
 public:
  ScriptedPlanner(std::vector<Answer> script, const halyn_testing::ManualClock& clock)
      : script_(std::move(script)), clock_(clock) {}

  boost::asio::awaitable<Answer> replan(ReplanContext context) override {
    std::lock_guard lock(mutex_);
    slept_before.push_back(clock_.slept());
    contexts.push_back(std::move(context));
    co_return script_[std::min(contexts.size(), script_.size()) - 1];
  }

  std::mutex mutex_;
  std::vector<ReplanContext> contexts;
  std::vector<std::chrono::nanoseconds> slept_before;

 private:
  std::vector<Answer> script_;
  const halyn_testing::ManualClock& clock_;
};

// Refuses every proposal but the submitted one.
class OriginalOnlyGate final : public admission::AdmissionGate {
 public:
  std::string name() const override { return "picky"; }
  boost::asio::awaitable<admission::GateOutcome> evaluate(const halyn_ir::ActionProposal& proposal,
                                                          const admission::AdmissionContext&) override {
    if (proposal.id == "p1") co_return admission::Allow{};
    co_return admission::Reject{"only the original", {}};
  }
};

constexpr std::string_view kFailing = R"({"id":"a","tool":"t","parameters":{"n":1}})";

// A runtime whose host fails the submitted proposal's tool call, with a
// clock that never sleeps.
struct Replanning {
  halyn_testing::ManualClock clock;
  Runtime runtime;
  std::shared_ptr<testing::ScriptedExecutor> host;
  std::shared_ptr<RecordingStore> store = std::make_shared<RecordingStore>();
  std::shared_ptr<ScriptedPlanner> planner;

  explicit Replanning(std::vector<Step> script = {Step::fails("boom"), Step{}},
                      std::shared_ptr<halyn_state::StateStore> state = std::make_shared<halyn_state::StateStore>())
      : runtime(Runtime::with_shared(std::move(state), std::make_shared<SharedEventLog>(),
                                     std::make_shared<SharedPolicy>())),
        host(std::make_shared<testing::ScriptedExecutor>(std::move(script))) {
    runtime = std::move(runtime).with_executor(host);
    runtime.services()->clock = &clock;
    runtime.set_trajectory_store(store);
    block_on(runtime.register_tool("t"));
  }

  void configure(ReplanConfig config, std::vector<Answer> answers) {
    block_on(runtime.set_replan_config(config));
    if (answers.empty()) return;
    planner = std::make_shared<ScriptedPlanner>(std::move(answers), clock);
    block_on(runtime.set_replan_callback(planner));
  }

  halyn_ir::ProposalResult execute(halyn_ir::ActionProposal proposal, ExecuteOptions options = {}) {
    return block_on(runtime.execute_with_optional_session(std::move(proposal), std::move(options)));
  }

  std::size_t requests() const { return planner ? planner->contexts.size() : 0; }

  // The pipeline's own replanning events, in order.
  std::vector<testing::SeenEvent> replan_events() {
    std::vector<testing::SeenEvent> seen;
    for (auto& event : testing::events_of(runtime)) {
      if (event.kind == "replan_attempted" || event.kind == "branch_decision" ||
          event.kind == "alternative_rejected" || event.kind == "replan_rejected" ||
          event.kind == "replan_proposal_received" || event.kind == "replan_exhausted") {
        seen.push_back(std::move(event));
      }
    }
    return seen;
  }
};

std::vector<ProposalLineageStatus> statuses_of(const halyn_ir::ProposalResult& result) {
  std::vector<ProposalLineageStatus> statuses;
  for (const auto& entry : result.replan_lineage) statuses.push_back(entry.status);
  return statuses;
}

std::vector<std::string> kinds(const std::vector<testing::SeenEvent>& events) {
  std::vector<std::string> out;
  for (const auto& event : events) out.push_back(event.kind);
  return out;
}

constexpr auto kAccepted = ProposalLineageStatus::accepted;
constexpr auto kRejected = ProposalLineageStatus::rejected;

TEST(Replan, ExecutionsThatNeverAskThePlanner) {
  struct Case {
    std::string name;
    std::vector<std::string_view> actions;
    std::vector<Step> script;
    ReplanConfig config;
    bool planner = false;
    TrajectoryOutcome outcome;
    std::vector<ProposalLineageStatus> lineage;
    std::size_t preimages;
  };
  const std::vector<Case> cases = {
      {"default settings", {kFailing}, {Step::fails("boom")}, {}, true, TrajectoryOutcome::failed, {kAccepted}, 1},
      {"budget but no planner",
       {kFailing},
       {Step::fails("boom")},
       {.max_replans = 2},
       false,
       TrajectoryOutcome::failed,
       {kAccepted},
       1},
      {"terminal failure",
       {kFailing},
       {Step::fails("gone for good", true)},
       {.max_replans = 2},
       true,
       TrajectoryOutcome::failed,
       {kAccepted},
       1},
      {"no actions", {}, {Step{}}, {.max_replans = 2}, true, TrajectoryOutcome::success, {kAccepted}, 1},
      {"second and third share an id",
       {R"({"id":"a","tool":"t"})", R"({"id":"b","tool":"t"})", R"({"id":"b","tool":"t"})"},
       {Step::fails("boom")},
       {.max_replans = 2},
       true,
       TrajectoryOutcome::failed,
       {kRejected},
       0},
  };
  for (const auto& c : cases) {
    Replanning r(c.script);
    r.configure(c.config, c.planner ? std::vector<Answer>{plan("p2", {R"({"id":"x","tool":"t"})"})}
                                    : std::vector<Answer>{});
    auto result = r.execute(proposal_of("p1", c.actions));

    EXPECT_EQ(r.requests(), 0u) << c.name;
    EXPECT_TRUE(r.replan_events().empty()) << c.name;
    EXPECT_EQ(statuses_of(result), c.lineage) << c.name;
    EXPECT_EQ(result.accepted_proposal_preimages.size(), c.preimages) << c.name;
    EXPECT_EQ(result.results.size(), c.actions.size()) << c.name;
    if (c.lineage == std::vector{kAccepted}) {
      EXPECT_EQ(r.store->outcomes, std::vector{c.outcome}) << c.name;
    } else {
      EXPECT_EQ(result.replan_lineage[0].rejection_reason, "duplicate action id 'b'") << c.name;
      EXPECT_TRUE(result.replan_lineage[0].proposal_digest.has_value()) << c.name;
      EXPECT_TRUE(r.host->calls().empty()) << c.name;
    }
  }
}

TEST(Replan, PlannerAnsweringDuplicateIdsTwiceExhaustsTheBudget) {
  Replanning r;
  r.configure({.max_replans = 2}, {plan("p2", {R"({"id":"x","tool":"t"})", R"({"id":"x","tool":"t"})"})});
  auto result = r.execute(proposal_of("p1", {kFailing}));

  auto events = r.replan_events();
  EXPECT_EQ(kinds(events), (std::vector<std::string>{"replan_attempted", "branch_decision", "alternative_rejected",
                                                     "replan_rejected", "replan_attempted", "branch_decision",
                                                     "alternative_rejected", "replan_rejected", "replan_exhausted"}));
  ASSERT_EQ(events.size(), 9u);
  EXPECT_EQ(events[0].data, (JsonMap{{"attempt", Json(1u)}, {"failed_count", Json(1u)}}));
  EXPECT_EQ(events[1].data, (JsonMap{{"attempt", Json(1u)},
                                     {"branch", Json("replan")},
                                     {"reason", Json("actions failed; requesting a revised plan")}}));
  EXPECT_EQ(events[2].data, (JsonMap{{"alternative", Json::array({"a"})},
                                     {"reason", Json("plan superseded by replan after action failure")}}));
  EXPECT_EQ(events[3].data,
            (JsonMap{{"attempt", Json(1u)}, {"error", Json("invalid proposal: duplicate action id 'x'")}}));
  EXPECT_EQ(events[7].data.at("attempt"), Json(2u));
  EXPECT_EQ(events[8].data, (JsonMap{{"attempts", Json(2u)}}));
  for (const auto& event : events) EXPECT_FALSE(event.action_id.has_value());

  EXPECT_EQ(statuses_of(result), (std::vector{kAccepted, kRejected, kRejected}));
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(result.replan_lineage[i].generation, i);
    EXPECT_EQ(result.replan_lineage[i].proposal_id, "p2");
    EXPECT_EQ(result.replan_lineage[i].rejection_reason, "duplicate action id 'x'");
    EXPECT_TRUE(result.replan_lineage[i].proposal_digest.has_value());
  }
  EXPECT_EQ(result.accepted_proposal_preimages.size(), 1u);
  ASSERT_EQ(result.results.size(), 1u);
  EXPECT_EQ(result.results[0].action_id, "a");
  EXPECT_EQ(result.results[0].status, ActionStatus::failed);
  EXPECT_EQ(r.host->calls().size(), 1u);
  EXPECT_EQ(r.store->outcomes, std::vector{TrajectoryOutcome::replan_exhausted});
  ASSERT_EQ(r.planner->contexts.size(), 2u);
  EXPECT_EQ(r.planner->contexts[0].remaining_attempts, 1u);
  EXPECT_EQ(r.planner->contexts[1].remaining_attempts, 0u);
}

TEST(Replan, DelayIsWaitedOnTheRuntimeClockBeforeEveryRequest) {
  Replanning r;
  r.configure({.delay_ms = 1500, .max_replans = 2}, {plan("p2", {R"({"id":"x"})", R"({"id":"x"})"})});
  r.execute(proposal_of("p1", {kFailing}));

  EXPECT_EQ(r.planner->slept_before, (std::vector<std::chrono::nanoseconds>{1500ms, 3000ms}));
  EXPECT_EQ(r.clock.slept(), 3000ms);
}

TEST(Replan, RevisedPlansAreCheckedInOrder) {
  struct Case {
    std::string name;
    Answer answer;
    ReplanConfig config;
    ExecuteOptions options;
    // The lineage reason; the replan_rejected error is the same unless given.
    std::string reason;
    std::string error = {};
    bool strict = false;
  };
  const std::vector<Case> cases = {
      {"id not retained",
       plan("p2", {R"({"id":"x","tool":"t"})"}),
       {.max_replans = 1},
       {.authenticated_proposal_id = "p1"},
       "replan proposal id `p2` does not retain authenticated proposal id `p1`"},
      {"duplicate ids under the authenticated id",
       plan("p1", {R"({"id":"x","tool":"t"})", R"({"id":"x","tool":"t"})"}),
       {.max_replans = 1},
       {.authenticated_proposal_id = "p1"},
       "duplicate action id 'x'",
       "invalid proposal: duplicate action id 'x'"},
      {"retry count overflows",
       plan("p2", {R"({"id":"x","tool":"t","failure_behavior":"retry","max_retries":4294967295})"}),
       {.max_replans = 1},
       {},
       "action 'x' retry attempt count overflows u32"},
      {"verify gate blocks a tool call without a tool",
       plan("p2", {R"({"id":"x"})", R"({"id":"y","tool":"elsewhere"})"}),
       {.max_replans = 1},
       {},
       "tool_call action has no tool specified; tool 'elsewhere' is not registered"},
      {"transactional conflict",
       plan("p2", {R"({"id":"x","tool":"t","write_set":["k"]})", R"({"id":"y","tool":"t","write_set":["k"]})"}),
       {.max_replans = 1},
       {},
       "transactional conflict with current state",
       {},
       true},
      {"admission gate blocks the plan",
       plan("p2", {R"({"id":"x","tool":"t"})"}),
       {.max_replans = 1},
       {},
       "admission gate blocked replan (gate: picky; only the original)"},
  };
  for (const auto& c : cases) {
    Replanning r;
    block_on(r.runtime.add_admission_gate(std::make_shared<OriginalOnlyGate>()));
    block_on(r.runtime.set_strict_transactions(c.strict));
    r.configure(c.config, {c.answer});
    auto result = r.execute(proposal_of("p1", {kFailing}), c.options);

    ASSERT_EQ(statuses_of(result), (std::vector{kAccepted, kRejected})) << c.name;
    EXPECT_EQ(result.replan_lineage[1].rejection_reason, c.reason) << c.name;
    auto events = r.replan_events();
    ASSERT_EQ(events.size(), 5u) << c.name;
    EXPECT_EQ(events[3].kind, "replan_rejected") << c.name;
    EXPECT_EQ(events[3].data.at("error"), Json(c.error.empty() ? c.reason : c.error)) << c.name;
    EXPECT_EQ(events[4].data, (JsonMap{{"attempts", Json(1u)}})) << c.name;
    EXPECT_EQ(r.host->calls().size(), 1u) << c.name;
    EXPECT_EQ(r.store->outcomes, std::vector{TrajectoryOutcome::replan_exhausted}) << c.name;
  }
}

TEST(Replan, VerifyGateRunsOnlyWhenAsked) {
  Replanning r;
  r.configure({.max_replans = 1, .verify_before_execute = false}, {plan("p2", {R"({"id":"x"})"})});
  auto result = r.execute(proposal_of("p1", {kFailing}));

  EXPECT_EQ(statuses_of(result), (std::vector{kAccepted, kAccepted}));
  ASSERT_EQ(result.results.size(), 1u);
  EXPECT_EQ(result.results[0].error, "tool_call has no tool");
  EXPECT_EQ(kinds(r.replan_events()).back(), "replan_exhausted");
  EXPECT_EQ(r.store->outcomes, std::vector{TrajectoryOutcome::replan_exhausted});
}

TEST(Replan, PlannerErrorEndsTheExecutionAsFailed) {
  Replanning r;
  r.configure({.max_replans = 3}, {planner_error("no idea")});
  auto result = r.execute(proposal_of("p1", {kFailing}));

  auto events = r.replan_events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[3].kind, "replan_exhausted");
  EXPECT_EQ(events[3].data,
            (JsonMap{{"attempt", Json(1u)}, {"error", Json("no idea")}, {"reason", Json("callback_error")}}));
  EXPECT_EQ(statuses_of(result), std::vector{kAccepted});
  EXPECT_EQ(r.store->outcomes, std::vector{TrajectoryOutcome::failed});
}

TEST(Replan, AcceptedPlanThatSucceedsReplacesTheResult) {
  Replanning r;
  ASSERT_TRUE(r.runtime.services()->state->set("seen", Json(true), "setup").has_value());
  r.configure({.max_replans = 2}, {plan("p2", {R"({"id":"b","tool":"t"})"})});
  auto result = r.execute(proposal_of("p1", {kFailing}));

  EXPECT_EQ(result.proposal_id, "p2");
  EXPECT_EQ(result.original_proposal_id, "p1");
  ASSERT_EQ(result.results.size(), 1u);
  EXPECT_EQ(result.results[0].action_id, "b");
  EXPECT_EQ(result.results[0].status, ActionStatus::succeeded);
  EXPECT_EQ(statuses_of(result), (std::vector{kAccepted, kAccepted}));
  ASSERT_EQ(result.accepted_proposal_preimages.size(), 2u);
  EXPECT_EQ(result.accepted_proposal_preimages[0].generation, 0u);
  EXPECT_EQ(result.accepted_proposal_preimages[1].generation, 1u);
  EXPECT_EQ(result.accepted_proposal_preimages[1].proposal.id, "p2");
  EXPECT_EQ(result.accepted_proposal_preimages[1].proposal_digest, result.replan_lineage[1].proposal_digest);
  EXPECT_EQ(r.store->outcomes, std::vector{TrajectoryOutcome::replan_success});

  auto events = r.replan_events();
  ASSERT_EQ(kinds(events), (std::vector<std::string>{"replan_attempted", "branch_decision", "alternative_rejected",
                                                     "replan_proposal_received"}));
  const auto& received = events[3].data;
  EXPECT_EQ(received.at("attempt"), Json(1u));
  EXPECT_EQ(received.at("proposal_id"), Json("p2"));
  EXPECT_EQ(received.at("proposal_digest"), Json(*result.replan_lineage[1].proposal_digest));
  EXPECT_EQ(received.at("new_action_count"), Json(1u));
  EXPECT_EQ(received.at("proposal").at("id"), Json("p2"));

  ASSERT_EQ(r.planner->contexts.size(), 1u);
  const auto& context = r.planner->contexts[0];
  EXPECT_EQ(context.proposal_id, "p1");
  EXPECT_EQ(context.source, "planner-test");
  EXPECT_EQ(context.context, (JsonMap{{"goal", Json("ship")}}));
  EXPECT_EQ(context.action_count, 1u);
  EXPECT_EQ(context.attempt, 1u);
  EXPECT_EQ(context.remaining_attempts, 1u);
  EXPECT_TRUE(context.rolled_back_actions.empty());
  EXPECT_EQ(context.state_snapshot, (JsonMap{{"seen", Json(true)}}));
  ASSERT_EQ(context.failed_actions.size(), 1u);
  EXPECT_EQ(context.failed_actions[0].action_id, "a");
  EXPECT_EQ(context.failed_actions[0].tool, "t");
  EXPECT_EQ(context.failed_actions[0].parameters, (JsonMap{{"n", Json(1)}}));
}

TEST(Replan, RejectedActionsAskThePlannerOnlyWhenConfigured) {
  struct Case {
    bool replan_on_rejected;
    std::size_t requests;
    TrajectoryOutcome outcome;
  };
  const std::vector<Case> cases = {{false, 0, TrajectoryOutcome::success},
                                   {true, 1, TrajectoryOutcome::replan_exhausted}};
  for (const auto& c : cases) {
    Replanning r;
    block_on(r.runtime.set_capabilities(CapabilitySet{.denied_tools = {"t"}}));
    r.configure({.max_replans = 1, .replan_on_rejected = c.replan_on_rejected},
                {plan("p2", {R"({"id":"b","tool":"t"})"})});
    auto result = r.execute(proposal_of("p1", {kFailing}));

    ASSERT_EQ(result.results.size(), 1u) << c.replan_on_rejected;
    EXPECT_EQ(result.results[0].status, ActionStatus::rejected) << c.replan_on_rejected;
    EXPECT_EQ(r.requests(), c.requests) << c.replan_on_rejected;
    EXPECT_EQ(r.store->outcomes, std::vector{c.outcome}) << c.replan_on_rejected;
  }
}

// A rollback whose restore is not known to be durable leaves its note on the
// results, and the pipeline asks for no revised plan after it.
TEST(Replan, RollbackInDoubtIsReportedAndEndsTheExecution) {
  struct Case {
    std::string name;
    halyn_state::RestoreFailurePoint point;
    std::string note;
    bool state_restored;
  };
  const std::vector<Case> cases = {
      {"restore failed before publication", halyn_state::RestoreFailurePoint::before_publication,
       "durable state rollback failed before publication; in-memory state and idempotency entries were preserved: "
       "injected restore failure before publication",
       false},
      {"directory sync failed after publication", halyn_state::RestoreFailurePoint::parent_directory_sync,
       "state rollback was published but parent-directory durability is unknown; idempotency entries were "
       "invalidated for exact retry: injected restore parent directory sync failure",
       true},
  };
  for (const auto& c : cases) {
    halyn_testing::ScratchDir dir;
    const auto journal = dir / "state.jsonl";
    ASSERT_TRUE(halyn_core::write_file_atomically(halyn_core::default_file_system(), journal, "").has_value())
        << c.name;
    auto injector = std::make_shared<halyn_state::RestoreFailureInjector>();
    injector->push(c.point);
    Replanning r({Step{}, Step::fails("boom")},
                 std::make_shared<halyn_state::StateStore>(
                     halyn_state::JournalOptions{.path = journal, .restore_failure_injector = injector}));
    r.configure({.max_replans = 2}, {plan("p2", {R"({"id":"x","tool":"t"})"})});
    auto result = r.execute(proposal_of("p1", {R"({"id":"w","type":"state_write","parameters":{"key":"k","value":1}})",
                                               R"({"id":"once","tool":"t","idempotent":true})", kFailing}));

    ASSERT_EQ(result.results.size(), 3u) << c.name;
    const auto& written = result.results[0];
    EXPECT_EQ(written.status, ActionStatus::succeeded) << c.name;
    EXPECT_EQ(written.rolled_back, c.state_restored) << c.name;
    EXPECT_EQ(result.results[1].rolled_back, c.state_restored) << c.name;
    EXPECT_EQ(result.results[2].error, "boom; " + c.note) << c.name;
    EXPECT_EQ(r.runtime.services()->state->exists("k"), !c.state_restored) << c.name;

    auto events = testing::events_of(r.runtime);
    auto failed = std::ranges::find_if(events, [](const testing::SeenEvent& event) {
      return event.kind == "action_failed" && !event.action_id;
    });
    auto rollback = std::ranges::find(events, std::string("state_rollback"), &testing::SeenEvent::kind);
    if (c.state_restored) {
      EXPECT_EQ(failed, events.end()) << c.name;
      ASSERT_NE(rollback, events.end()) << c.name;
      EXPECT_EQ(rollback->data.at("durability_unknown"), Json(true)) << c.name;
      EXPECT_EQ(rollback->data.at("affected_actions"), Json::array({"w"})) << c.name;
    } else {
      EXPECT_EQ(rollback, events.end()) << c.name;
      ASSERT_NE(failed, events.end()) << c.name;
      EXPECT_EQ(failed->data, (JsonMap{{"attempted", Json(true)},
                                       {"error", Json(c.note)},
                                       {"idempotency_entries_preserved", Json(true)},
                                       {"in_memory_state_preserved", Json(true)},
                                       {"publication_succeeded", Json(false)},
                                       {"rollback_succeeded", Json(false)},
                                       {"stage", Json("proposal_rollback")}}))
          << c.name;
    }
    EXPECT_EQ(r.requests(), 0u) << c.name;
    EXPECT_TRUE(r.replan_events().empty()) << c.name;
    EXPECT_EQ(r.store->outcomes, std::vector{TrajectoryOutcome::failed}) << c.name;
  }
}

// The accepted plan's events carry its value as they always did, read
// afterwards or hashed as they are appended.
TEST(Replan, TheAcceptedPlansEventsCarryItsValue) {
  for (bool hash_chain : {false, true}) {
    Replanning r;
    block_on([&]() -> boost::asio::awaitable<void> {
      (co_await r.runtime.services()->event_log->lock())->set_hash_chain(hash_chain);
    }());
    const halyn_ir::ActionProposal revised =
        *plan("p2", {R"({"id":"b","tool":"t","parameters":{"x":1.0,"\u00e9":[-0.0]}})"});
    r.configure({.max_replans = 2}, {revised});
    r.execute(proposal_of("p1", {kFailing}));

    const std::string expected = halyn_core::json::write(halyn_core::json::to_value(revised));
    std::vector<std::string> carried;
    for (const auto& event : testing::events_of(r.runtime)) {
      if (event.kind == "replan_proposal_received" ||
          (event.kind == "proposal_received" && event.data.at("proposal").at("id") == Json("p2"))) {
        carried.push_back(halyn_core::json::write(event.data.at("proposal")));
      }
    }
    EXPECT_EQ(carried, (std::vector<std::string>{expected, expected})) << hash_chain;
    if (!hash_chain) continue;
    block_on([&]() -> boost::asio::awaitable<void> {
      auto log = co_await r.runtime.services()->event_log->lock();
      for (const auto& event : log->events()) {
        auto unhashed = event;
        unhashed.prev_hash.reset();
        unhashed.hash.reset();
        EXPECT_EQ(event.hash, halyn_eventlog::event_digest(*event.prev_hash, unhashed));
      }
    }());
  }
}

}  // namespace
}  // namespace halyn_engine::executor
