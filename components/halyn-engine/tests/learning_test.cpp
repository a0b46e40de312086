#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "halyn/core/runtime.hpp"
#include "memgine_fake.hpp"
#include "run_path_fixture.hpp"

namespace halyn_engine::executor {
namespace {

using halyn_core::block_on;
using halyn_ir::ActionResult;
using halyn_ir::ActionStatus;
using testing::action_of;
using testing::Json;
using testing::proposal_of;
using testing::result_of;
using testing::ScriptedMemgine;

const std::vector<halyn_ir::Action> kActions = {
    action_of(R"({"id":"a1","tool":"search"})"),
    action_of(R"({"id":"a2","tool":"fetch"})"),
    action_of(R"({"id":"a3","type":"state_write","parameters":{"key":"k","value":1}})"),
};

const std::vector<ActionResult> kSucceeded = {result_of("a1", ActionStatus::succeeded),
                                              result_of("a3", ActionStatus::succeeded)};
const std::vector<ActionResult> kMixed = {result_of("a1", ActionStatus::succeeded),
                                          result_of("a2", ActionStatus::failed, "boom"),
                                          result_of("a3", ActionStatus::rejected, "denied")};

// A learning runtime whose engine answers from its script.
struct Learner {
  std::shared_ptr<ScriptedMemgine> engine = std::make_shared<ScriptedMemgine>();
  Runtime runtime;

  Learner() {
    runtime = Runtime().with_learning(engine);
    engine->watch(runtime);
  }

  void learn(const std::vector<ActionResult>& results, std::optional<std::string> tenant = std::nullopt) {
    block_on(learn_from_run(runtime, "p1", kActions, results, tenant));
  }

  // (kind, data) of every event, each checked to name the proposal and no
  // action.
  std::vector<std::pair<std::string, std::string>> events() {
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& event : testing::events_of(runtime)) {
      EXPECT_FALSE(event.action_id) << event.kind;
      seen.emplace_back(event.kind, halyn_core::json::write(event.data));
    }
    return seen;
  }
};

TEST(Learning, DistilsIngestsAndEvolvesOnlyWhatTheScriptAllows) {
  using Events = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string name;
    std::function<void(Learner&)> setup;
    std::vector<ActionResult> results;
    std::vector<std::string> operations;
    Events events;
  };
  auto distilled = [](std::string data) { return std::pair<std::string, std::string>("skill_distilled", data); };
  const std::vector<Case> cases = {
      {"learning turned off",
       [](Learner& l) {
         l.runtime.set_learning_enabled(false);
         l.engine->replies = {"s1"};
       },
       kMixed, {}, {}},
      {"no engine attached",
       [](Learner& l) {
         l.runtime.services()->memgine.reset();
         l.runtime.set_learning_enabled(true);
       },
       kMixed, {}, {}},
      {"engine without a model",
       [](Learner& l) {
         l.engine->model = false;
         l.engine->domains = {"d"};
       },
       kMixed, {}, {}},
      {"nothing distilled: no ingestion, no event, no evolution",
       [](Learner& l) {
         l.engine->replies = {"", ""};
         l.engine->domains = {"d"};
       },
       kMixed, {"generate", "generate"}, {}},
      {"every action succeeded: no evolution even where domains need it",
       [](Learner& l) {
         l.engine->replies = {"s1"};
         l.engine->domains = {"d"};
         l.engine->evolutions["d"] = ScriptedMemgine::Skills{{"n1"}};
       },
       kSucceeded, {"generate", "ingest", "domains"},
       {distilled(R"({"provisional_ingested":1,"skill_names":["s1"],"skills_count":1})")}},
      {"two distilled, one accepted",
       [](Learner& l) {
         l.engine->replies = {"s1,s2"};
         l.engine->accept_limit = 1;
       },
       kSucceeded, {"generate", "ingest", "domains"},
       {distilled(R"({"provisional_ingested":1,"skill_names":["s1","s2"],"skills_count":2})")}},
      {"a model error drops only its half",
       [](Learner& l) { l.engine->replies = {ScriptedMemgine::model_error("model down"), "f1"}; },
       kMixed, {"generate", "generate", "ingest", "domains"},
       {distilled(R"({"provisional_ingested":1,"skill_names":["f1"],"skills_count":1})")}},
      {"every domain that needs it evolves; those with new skills are reported",
       [](Learner& l) {
         l.engine->replies = {"s1", "f1"};
         l.engine->domains = {"d1", "d2", "d3"};
         l.engine->evolutions["d1"] = ScriptedMemgine::Skills{{"n1"}, {"n2"}};
         l.engine->evolutions["d3"] = std::unexpected(executor::MemgineError(MemgineErrc::model_failed, "down"));
       },
       kMixed, {"generate", "generate", "ingest", "domains", "evolve", "evolve", "evolve"},
       {distilled(R"({"provisional_ingested":2,"skill_names":["s1","f1"],"skills_count":2})"),
        {"evolution_triggered", R"({"domain":"d1","new_skills":2})"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Learner l;
    c.setup(l);
    l.learn(c.results);
    EXPECT_EQ(l.engine->operations(), c.operations);
    EXPECT_EQ(l.events(), c.events);
  }
}

TEST(Learning, TheModelAndEvolutionSeeTheRunSplitByOutcome) {
  Learner l;
  l.engine->replies = {"s1", "f1"};
  l.engine->domains = {"d"};
  auto succeeded = result_of("a1", ActionStatus::succeeded);
  succeeded.output = Json("hits");
  succeeded.duration_ms = 2.0;
  auto skipped = result_of("a3", ActionStatus::skipped, "skipped due to abort");
  l.learn({succeeded, result_of("a2", ActionStatus::failed, "boom"), skipped,
           result_of("gone", ActionStatus::rejected, "denied")});

  const std::string succeeded_event =
      R"({"kind":"action_succeeded","action_id":"a1","tool":"search","data":{"output":"hits"},"duration_ms":2.0,"reward":1.0})";
  const std::string failures =
      R"([{"kind":"action_failed","action_id":"a2","tool":"fetch","data":{"error":"boom"},"reward":0.0},)"
      R"({"kind":"action_rejected","action_id":"gone","tool":null,"data":{"error":"denied"},"reward":0.0}])";
  auto calls = l.engine->calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].detail, "successes:[" + succeeded_event + "]");
  EXPECT_EQ(calls[1].detail, "failures:" + failures);
  EXPECT_EQ(calls[2].detail, "s1,f1");
  EXPECT_EQ(calls[3].detail, "0.25");
  EXPECT_EQ(calls[4].detail, "d:" + failures);
}

TEST(Learning, TheCallersTenantTakesTheSkillsOnTrialButEvolutionIsUntenanted) {
  Learner l;
  l.engine->replies = {"s1", "f1"};
  l.engine->domains = {"d"};
  l.learn(kMixed, "acme");
  auto calls = l.engine->calls();
  ASSERT_EQ(l.engine->operations(), (std::vector<std::string>{"generate", "generate", "ingest", "domains", "evolve"}));
  EXPECT_EQ(calls[2].tenant, "acme");
  EXPECT_EQ(calls[4].tenant, std::nullopt);
}

// The engine's slot is held by no call: a reader copying the engine out
// never waits for a learning's model calls.
TEST(Learning, HoldsNoEngineLockAndTheLogFromTheFirstEventOn) {
  Learner l;
  l.engine->replies = {"s1", "f1"};
  l.engine->domains = {"d"};
  l.learn(kMixed);
  std::vector<std::tuple<std::string, bool, bool>> seen;
  for (const auto& call : l.engine->calls()) seen.emplace_back(call.operation, call.slot_locked, call.log_locked);
  EXPECT_EQ(seen, (std::vector<std::tuple<std::string, bool, bool>>{{"generate", false, false},
                                                                   {"generate", false, false},
                                                                   {"ingest", false, false},
                                                                   {"domains", false, true},
                                                                   {"evolve", false, true}}));
  EXPECT_TRUE(l.runtime.services()->memgine->try_lock().has_value());
  EXPECT_TRUE(l.runtime.services()->event_log->try_lock().has_value());
}

TEST(PartitionTrace, PolicyViolationsCountAsFailuresAndSkippedOrUnknownAsNeither) {
  std::vector<TraceEvent> trace;
  for (std::string kind : {"action_succeeded", "policy_violation", "action_skipped", "action_failed", "unknown",
                           "action_rejected"}) {
    trace.push_back({.kind = kind});
  }
  auto split = partition_trace(trace);
  auto kinds = [](const std::vector<TraceEvent>& events) {
    std::vector<std::string> out;
    for (const auto& event : events) out.push_back(event.kind);
    return out;
  };
  EXPECT_EQ(kinds(split.successes), (std::vector<std::string>{"action_succeeded"}));
  EXPECT_EQ(kinds(split.failures),
            (std::vector<std::string>{"policy_violation", "action_failed", "action_rejected"}));
}

TEST(Learning, ARunLearnsFromItsFinalResultsRolledBackOnesIncluded) {
  auto host = std::make_shared<testing::ScriptedExecutor>(std::vector{testing::Step::fails("boom")});
  auto engine = std::make_shared<ScriptedMemgine>();
  engine->replies = {"s1", "f1"};
  Runtime runtime = Runtime().with_executor(host).with_learning(engine);
  block_on(runtime.register_tool("t"));
  auto run = block_on(execute_inner_with_cancel(runtime,
      proposal_of({R"({"id":"w","type":"state_write","parameters":{"key":"k","value":1}})", R"({"id":"t","tool":"t"})"}),
      std::nullopt, std::nullopt, std::nullopt));

  ASSERT_EQ(run.result.results.size(), 2u);
  EXPECT_TRUE(run.result.results[0].rolled_back);
  EXPECT_EQ(run.result.results[1].status, ActionStatus::failed);
  auto calls = engine->calls();
  ASSERT_GE(calls.size(), 1u);
  ASSERT_TRUE(calls[0].detail.starts_with("successes:"));
  auto successes = halyn_core::json::parse(std::string_view(calls[0].detail).substr(10)).value();
  ASSERT_EQ(successes.size(), 1u);
  EXPECT_EQ(successes[0]["action_id"], Json("w"));
  EXPECT_EQ(successes[0]["reward"], Json(1.0));
  EXPECT_EQ(successes[0]["data"]["error"], Json("proposal aborted; state effects were rolled back; external effects "
                                                "may remain and were not undone"));
  auto kinds = testing::kinds_of(runtime);
  ASSERT_GE(kinds.size(), 2u);
  EXPECT_EQ(kinds[kinds.size() - 2], "state_rollback");
  EXPECT_EQ(kinds.back(), "skill_distilled");
}

TEST(Learning, ARefusedRunLearnsNothing) {
  auto engine = std::make_shared<ScriptedMemgine>();
  engine->replies = {"s1"};
  Runtime runtime = Runtime().with_learning(engine);
  CapabilitySet granted;
  granted.max_actions = 0;
  block_on(runtime.set_capabilities(granted));
  auto run = block_on(execute_inner_with_cancel(runtime, proposal_of({R"({"id":"a","tool":"t"})"}), std::nullopt,
                                                        std::nullopt, std::nullopt));
  ASSERT_EQ(run.result.results.size(), 1u);
  EXPECT_EQ(run.result.results[0].status, ActionStatus::rejected);
  EXPECT_TRUE(engine->calls().empty());
}

}  // namespace
}  // namespace halyn_engine::executor
