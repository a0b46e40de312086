// The two tools through which one agent hands work to others:
// "spawn_subtask" and "delegate".
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "halyn/core/async_mutex.hpp"
#include "halyn/core/first_of.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/multi/patterns/delegator.hpp"
#include "halyn/multi/patterns/spawn_subtask.hpp"
#include "halyn/testing/scripted_agent_runner.hpp"

namespace hand_off_tools_test {

namespace json = halyn_core::json;
using halyn_core::block_on;
using halyn_multi::AgentSpec;
using halyn_multi::BudgetLimits;
using halyn_multi::RunServices;
using halyn_multi::SharedInfra;
using halyn_multi::TokenAccounting;
using halyn_testing::ScriptedAgent;
using halyn_testing::ScriptedAgentRunner;
using json::Json;
namespace patterns = halyn_multi::patterns;

Json parse(const std::string& text) { return json::read<Json>(text).value(); }

halyn_ir::ToolInvocation call_of(std::string tool, const std::string& parameters) {
  return halyn_ir::ToolInvocation{.action_id = "a1", .tool = std::move(tool), .parameters = parse(parameters)};
}

// What one direct call of an executor answered: its output text, or its
// failure's text.
struct Answer {
  std::optional<std::string> output;
  std::optional<std::string> failure;
};

Answer answer_of(halyn_engine::ToolExecutor& executor, halyn_ir::ToolInvocation call) {
  auto answered = block_on(executor.execute(std::move(call)));
  if (!answered) {
    EXPECT_EQ(answered.error().kind, halyn_ir::ToolFailureKind::tool_error);
    EXPECT_FALSE(answered.error().terminal);
    return {std::nullopt, answered.error().message};
  }
  EXPECT_TRUE(answered->is_string()) << json::write(*answered);
  return {answered->is_string() ? std::optional(answered->get<std::string>()) : std::nullopt, std::nullopt};
}

// One proposal of one tool call, as a scripted agent runs it.
Json calling(const std::string& tool, const std::string& parameters) {
  return parse(R"([{"id":"a1","type":"tool_call","tool":")" + tool + R"(","parameters":)" + parameters + "}]");
}

// A run whose spawns are served by one executor the test calls directly.
struct SpawnRun {
  explicit SpawnRun(BudgetLimits limits = {}) : infra(SharedInfra::make().with_budget(limits)) {}

  patterns::SpawnSubtaskExecutor& executor() {
    if (!executor_) {
      const std::vector<std::string> parent_tools{"search", "read"};
      executor_ = std::make_unique<patterns::SpawnSubtaskExecutor>(
          parent_tools, std::string(patterns::kSubAgentPrompt), 10, runner, RunServices::of(infra), records);
    }
    return *executor_;
  }
  std::vector<patterns::SubtaskRecord> recorded() { return *records->try_lock().value(); }

  SharedInfra infra;
  std::shared_ptr<ScriptedAgentRunner> runner = std::make_shared<ScriptedAgentRunner>();
  std::shared_ptr<patterns::SubtaskRecords> records = std::make_shared<patterns::SubtaskRecords>();

 private:
  std::unique_ptr<patterns::SpawnSubtaskExecutor> executor_;
};

TEST(SpawnSubtaskSchema, ListsTheParentsToolsWithoutItself) {
  const std::vector<std::string> tools{"search", "read"};
  auto schema = patterns::spawn_subtask_schema(tools);
  EXPECT_EQ(schema.name, "spawn_subtask");
  EXPECT_EQ(schema.description,
            "Spawn an isolated sub-agent to handle one focused subtask. The sub-agent may only use a subset of the "
            "tools you yourself have.");
  EXPECT_EQ(json::write(schema.parameters),
            R"({"properties":{"name":{"description":"Short label for the sub-agent (for logs).","type":"string"},)"
            R"("task":{"description":"The single, self-contained task for the sub-agent.","type":"string"},)"
            R"("tools":{"description":"Tools to grant the sub-agent. Must be a subset of your own tools.",)"
            R"("items":{"enum":["search","read"],"type":"string"},"type":"array"}},"required":["task","tools"],)"
            R"("type":"object"})");
  EXPECT_FALSE(schema.returns);
  EXPECT_FALSE(schema.idempotent);
  EXPECT_FALSE(schema.cache_ttl_secs);
  EXPECT_FALSE(schema.rate_limit);
}

TEST(SpawnSubtaskExecutor, ReadsItsParameters) {
  struct Case {
    std::string name;
    std::string tool;
    std::string parameters;
    std::optional<std::string> failure;
    // Of the one record, when the spawn ran.
    std::string label;
    std::vector<std::string> granted;
  };
  const Case cases[] = {
      {"another tool", "search", R"({"task":"t"})", "unknown tool: search", "", {}},
      {"no task", "spawn_subtask", R"({"tools":[]})", "spawn_subtask requires 'task' parameter", "", {}},
      {"a task that is no text", "spawn_subtask", R"({"task":5})", "spawn_subtask requires 'task' parameter", "", {}},
      {"an escalation",
       "spawn_subtask",
       R"({"task":"t","tools":["write","search","write"]})",
       R"(privilege escalation rejected: sub-agent tools ["write"] are not a subset of the parent's tools)",
       "",
       {}},
      {"itself is never granted",
       "spawn_subtask",
       R"({"task":"t","tools":["spawn_subtask"]})",
       R"(privilege escalation rejected: sub-agent tools ["spawn_subtask"] are not a subset of the parent's tools)",
       "",
       {}},
      {"repeats and non-texts", "spawn_subtask", R"({"task":"t","tools":["read","read",5],"name":"x"})", std::nullopt,
       "x", {"read"}},
      {"no tools", "spawn_subtask", R"({"task":"t","name":""})", std::nullopt, "", {}},
      {"a label that is no text", "spawn_subtask", R"({"task":"t","tools":["search"],"name":5})", std::nullopt,
       "subtask", {"search"}},
  };
  for (const Case& c : cases) {
    SpawnRun run;
    Answer answer = answer_of(run.executor(), call_of(c.tool, c.parameters));
    auto records = run.recorded();
    if (c.failure) {
      EXPECT_EQ(answer.failure, c.failure) << c.name;
      EXPECT_TRUE(records.empty()) << c.name;
      EXPECT_TRUE(run.runner->calls().empty()) << c.name;
      EXPECT_EQ(run.infra.budget->agents_started(), 0u) << c.name;
      continue;
    }
    EXPECT_EQ(answer.output, c.label + " done") << c.name;
    ASSERT_EQ(records.size(), 1u) << c.name;
    EXPECT_EQ(records[0].name, c.label) << c.name;
    EXPECT_EQ(records[0].tools, c.granted) << c.name;
    EXPECT_TRUE(records[0].success) << c.name;
    const auto calls = run.runner->calls();
    ASSERT_EQ(calls.size(), 1u) << c.name;
    EXPECT_EQ(calls[0].spec.name, c.label) << c.name;
    EXPECT_EQ(calls[0].spec.tools, c.granted) << c.name;
    EXPECT_EQ(calls[0].spec.system_prompt, patterns::kSubAgentPrompt) << c.name;
    EXPECT_EQ(calls[0].spec.max_turns, 10u) << c.name;
    EXPECT_EQ(calls[0].task, "t") << c.name;
  }
}

TEST(SpawnSubtaskExecutor, AnswersEveryOutcomeOfTheSubAgentAsOutputAndRecordsIt) {
  struct Case {
    std::string name;
    ScriptedAgent agent;
    std::string expected;
    bool success;
  };
  const Case cases[] = {
      {"an answer", {.answer = "found it"}, "found it", true},
      {"an output whose error is set", {.answer = "partial", .error = "gave up"}, "partial", true},
      {"a runner failure",
       {.failure = halyn_core::make_error(halyn_multi::MultiErrc::agent_failed, "x", "boom")},
       "sub-agent 'x' failed: agent 'x' failed: boom",
       false},
  };
  for (const Case& c : cases) {
    SpawnRun run;
    run.runner->script("x", c.agent);
    Answer answer = answer_of(run.executor(), call_of("spawn_subtask", R"({"task":"t","name":"x"})"));
    EXPECT_EQ(answer.output, c.expected) << c.name;
    auto records = run.recorded();
    ASSERT_EQ(records.size(), 1u) << c.name;
    EXPECT_EQ(records[0].result, c.expected) << c.name;
    EXPECT_EQ(records[0].success, c.success) << c.name;
  }
}

TEST(SpawnSubtaskExecutor, AnswersTheBudgetsRefusalAndGoesOn) {
  SpawnRun run(BudgetLimits{.max_agents = 1});
  ASSERT_TRUE(run.infra.begin_agent());
  Answer answer = answer_of(run.executor(), call_of("spawn_subtask", R"({"task":"t","name":"x"})"));
  const std::string refusal = "coordination budget agent cap reached: 1 of 1 agents already started";
  EXPECT_EQ(answer.output, refusal);
  auto records = run.recorded();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].result, refusal);
  EXPECT_FALSE(records[0].success);
  EXPECT_TRUE(run.runner->calls().empty());
}

// The first spawn's sub-agent waits at a gate the test opens only once the
// second spawn has been answered, so the second finishes first by
// construction.
TEST(SpawnSubtaskExecutor, RecordsConcurrentSpawnsInTheOrderTheyFinish) {
  SpawnRun run;
  auto gate = std::make_shared<halyn_core::AsyncMutex>();
  auto closed = gate->try_lock_guard();
  ASSERT_TRUE(closed);
  run.runner->script("first", {.wait = [gate]() -> boost::asio::awaitable<void> {
                                 auto passed = co_await gate->lock();
                               },
                               .answer = "1"});
  run.runner->script("second", {.answer = "2"});
  auto& executor = run.executor();
  block_on([&]() -> boost::asio::awaitable<void> {
    auto first = boost::asio::co_spawn(co_await boost::asio::this_coro::executor,
                                       executor.execute(call_of("spawn_subtask", R"({"task":"a","name":"first"})")),
                                       boost::asio::use_awaitable);
    auto second = co_await executor.execute(call_of("spawn_subtask", R"({"task":"b","name":"second"})"));
    EXPECT_TRUE(second);
    closed.reset();
    auto answered = co_await std::move(first);
    EXPECT_TRUE(answered);
  }());
  auto records = run.recorded();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].name, "second");
  EXPECT_EQ(records[1].name, "first");
}

TEST(SpawnSubtask, RunsTheParentWithTheToolThroughItsRuntime) {
  auto infra = SharedInfra::make();
  auto runner = std::make_shared<ScriptedAgentRunner>();
  runner->script("main", {.actions = calling("spawn_subtask", R"({"task":"look","tools":["search"],"name":"x"})"),
                          .answer = "A",
                          .tokens = TokenAccounting{.input_tokens = 7, .output_tokens = 3, .cost_usd = 1.0}});
  runner->script("x", {.answer = "seen",
                       .tokens = TokenAccounting{.input_tokens = 100, .output_tokens = 20, .cost_usd = 0.0025}});
  auto parent = AgentSpec::make("main", "p");
  parent.tools = {"search", "spawn_subtask", "read"};

  auto result = block_on(patterns::SpawnSubtask::make(parent).run("T", runner, infra));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(json::write(*result),
            R"({"task":"T","final_answer":"A","subtasks":[{"name":"x","task":"look","tools":["search"],)"
            R"("result":"seen","success":true}]})");
  const auto calls = runner->calls();
  ASSERT_EQ(calls.size(), 2u);
  ASSERT_EQ(calls[0].results.size(), 1u);
  EXPECT_EQ(calls[0].results[0].status, halyn_ir::ActionStatus::succeeded) << calls[0].results[0].error.value_or("");
  EXPECT_EQ(calls[0].results[0].output, Json("seen"));
  // Only the sub-agent is admitted and charged.
  EXPECT_EQ(infra.budget->agents_started(), 1u);
  EXPECT_EQ(infra.budget->input_tokens(), 100u);
  EXPECT_EQ(infra.budget->output_tokens(), 20u);
  EXPECT_EQ(infra.budget->cost_micros(), 2500u);
}

// The parent's proposal holds the shared store's proposal lock while its
// spawn runs, so the sub-agent's own proposal over that store cannot wait
// for it; a spawn called outside any proposal of the parent finds the lock
// free and its sub-agent's proposal runs.
TEST(SpawnSubtask, ASubAgentsProposalInsideItsParentsIsRefusedAtOnce) {
  const ScriptedAgent writer{
      .actions = parse(R"([{"id":"w","type":"state_write","parameters":{"key":"k","value":1}}])"), .answer = "S"};
  auto infra = SharedInfra::make();
  auto runner = std::make_shared<ScriptedAgentRunner>();
  runner->script("main",
                 {.actions = calling("spawn_subtask", R"({"task":"t","tools":[],"name":"sub"})"), .answer = "M"});
  runner->script("sub", writer);
  const auto pattern = patterns::SpawnSubtask::make(AgentSpec::make("main", "p"));
  // The limit only tells a proposal that never ends from one that does.
  auto ran = block_on(halyn_core::within(std::chrono::seconds(60), pattern.run("T", runner, infra)));
  ASSERT_TRUE(ran) << "the sub-agent's proposal waited for its parent's";
  ASSERT_TRUE(*ran) << ran->error().message;
  ASSERT_EQ((*ran)->subtasks.size(), 1u);
  EXPECT_EQ((*ran)->subtasks[0].result, "S");
  const auto calls = runner->calls();
  ASSERT_EQ(calls.size(), 2u);
  ASSERT_EQ(calls[1].spec.name, "sub");
  ASSERT_EQ(calls[1].results.size(), 1u);
  EXPECT_EQ(calls[1].results[0].status, halyn_ir::ActionStatus::rejected);
  EXPECT_EQ(calls[1].results[0].error,
            "proposal refused: the shared state store is held by the proposal that started this agent, which waits "
            "for the agent to end");
  EXPECT_FALSE(infra.state->exists("k"));
  ASSERT_EQ(calls[0].results.size(), 1u);
  EXPECT_EQ(calls[0].results[0].status, halyn_ir::ActionStatus::succeeded);

  SpawnRun direct;
  direct.runner->script("sub", writer);
  EXPECT_EQ(answer_of(direct.executor(), call_of("spawn_subtask", R"({"task":"t","tools":[],"name":"sub"})")).output,
            "S");
  ASSERT_EQ(direct.runner->calls().size(), 1u);
  ASSERT_EQ(direct.runner->calls()[0].results.size(), 1u);
  EXPECT_EQ(direct.runner->calls()[0].results[0].status, halyn_ir::ActionStatus::succeeded);
  EXPECT_TRUE(direct.infra.state->exists("k"));
}

TEST(SpawnSubtask, AnswersTheParentsAnswerOrItsFailure) {
  struct Case {
    std::string name;
    ScriptedAgent parent;
    std::optional<std::string> json;
    std::optional<std::string> failure;
  };
  const Case cases[] = {
      {"no spawns", {.answer = "A"}, R"({"task":"T","final_answer":"A","subtasks":[]})", std::nullopt},
      {"the parent fails",
       {.failure = halyn_core::make_error(halyn_multi::MultiErrc::agent_failed, "main", "down")},
       std::nullopt,
       "agent 'main' failed: down"},
      {"the parent's runner fails otherwise",
       {.failure = halyn_core::make_error(halyn_multi::MultiErrc::mailbox_send, "closed")},
       std::nullopt,
       "agent 'main' failed: mailbox send error: closed"},
  };
  for (const Case& c : cases) {
    auto infra = SharedInfra::make();
    auto runner = std::make_shared<ScriptedAgentRunner>();
    runner->script("main", c.parent);
    auto result = block_on(patterns::SpawnSubtask::make(AgentSpec::make("main", "p")).run("T", runner, infra));
    if (c.failure) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().kind, halyn_multi::MultiErrc::agent_failed);
      EXPECT_EQ(result.error().message, *c.failure) << c.name;
    } else {
      ASSERT_TRUE(result) << c.name;
      EXPECT_EQ(json::write(*result), *c.json) << c.name;
    }
    EXPECT_EQ(infra.budget->agents_started(), 0u) << c.name;
  }
}

// A run whose delegations are served by one executor the test calls
// directly.
struct DelegateRun {
  DelegateRun(patterns::Specialists specialists, BudgetLimits limits = {})
      : infra(SharedInfra::make().with_budget(limits)),
        executor(std::move(specialists), runner, RunServices::of(infra), records) {}

  std::vector<patterns::DelegationRecord> recorded() { return *records->try_lock().value(); }

  SharedInfra infra;
  std::shared_ptr<ScriptedAgentRunner> runner = std::make_shared<ScriptedAgentRunner>();
  std::shared_ptr<patterns::DelegationRecords> records = std::make_shared<patterns::DelegationRecords>();
  patterns::DelegatingExecutor executor;
};

patterns::Specialists researcher_and_writer() {
  patterns::Specialists specialists;
  for (const char* name : {"writer", "researcher"}) specialists.insert_or_assign(name, AgentSpec::make(name, "p"));
  return specialists;
}

TEST(DelegatingExecutor, RefusesBadCallsAndAnswersUnknownSpecialists) {
  struct Case {
    std::string name;
    patterns::Specialists specialists;
    std::string tool;
    std::string parameters;
    std::optional<std::string> failure;
    // The output, recorded as a failed delegation.
    std::optional<std::string> output;
  };
  const Case cases[] = {
      {"another tool", researcher_and_writer(), "search", "{}", "unknown tool: search", std::nullopt},
      {"both parameters missing", researcher_and_writer(), "delegate", "{}",
       "delegate requires 'specialist' parameter", std::nullopt},
      {"a subtask that is no text", researcher_and_writer(), "delegate", R"({"specialist":"writer","subtask":5})",
       "delegate requires 'subtask' parameter", std::nullopt},
      {"a name that differs in case", researcher_and_writer(), "delegate",
       R"({"specialist":"Researcher","subtask":"s"})", std::nullopt,
       "Unknown specialist 'Researcher'. Available: researcher, writer"},
      {"no specialists", {}, "delegate", R"({"specialist":"x","subtask":"s"})", std::nullopt,
       "Unknown specialist 'x'. Available: "},
  };
  for (const Case& c : cases) {
    DelegateRun run(c.specialists);
    Answer answer = answer_of(run.executor, call_of(c.tool, c.parameters));
    EXPECT_EQ(answer.failure, c.failure) << c.name;
    EXPECT_EQ(answer.output, c.output) << c.name;
    auto records = run.recorded();
    ASSERT_EQ(records.size(), c.output ? 1u : 0u) << c.name;
    if (c.output) {
      EXPECT_EQ(records[0].result, *c.output) << c.name;
      EXPECT_FALSE(records[0].success) << c.name;
    }
    EXPECT_TRUE(run.runner->calls().empty()) << c.name;
  }
}

TEST(DelegatingExecutor, EachCallIsAnAgentOfTheBudget) {
  DelegateRun run(researcher_and_writer(), BudgetLimits{.max_agents = 1});
  run.runner->script("writer", {.answer = "draft"});
  Answer first = answer_of(run.executor, call_of("delegate", R"({"specialist":"writer","subtask":"s1"})"));
  Answer second = answer_of(run.executor, call_of("delegate", R"({"specialist":"writer","subtask":"s2"})"));
  const std::string refusal = "coordination budget agent cap reached: 1 of 1 agents already started";
  EXPECT_EQ(first.output, "draft");
  EXPECT_EQ(second.output, refusal);
  auto records = run.recorded();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[0].success);
  EXPECT_EQ(records[1].subtask, "s2");
  EXPECT_EQ(records[1].result, refusal);
  EXPECT_FALSE(records[1].success);
  EXPECT_EQ(run.runner->tasks(), std::vector<std::string>{"s1"});
}

TEST(DelegatingExecutor, AnswersAFailedSpecialistAsOutput) {
  DelegateRun run(researcher_and_writer());
  run.runner->script("writer", {.failure = halyn_core::make_error(halyn_multi::MultiErrc::agent_failed, "writer", "x")});
  Answer answer = answer_of(run.executor, call_of("delegate", R"({"specialist":"writer","subtask":"s"})"));
  EXPECT_EQ(answer.output, "specialist 'writer' failed: agent 'writer' failed: x");
  auto records = run.recorded();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_FALSE(records[0].success);
}

TEST(Delegator, RunsTheCoordinatorWithTheToolThroughItsRuntime) {
  auto infra = SharedInfra::make();
  auto runner = std::make_shared<ScriptedAgentRunner>();
  runner->script("boss", {.actions = calling("delegate", R"({"specialist":"writer","subtask":"s"})"), .answer = "A"});
  runner->script("writer", {.answer = "draft", .tokens = TokenAccounting{.input_tokens = 5}});
  patterns::Delegator delegator{.coordinator = AgentSpec::make("boss", "p"), .specialists = researcher_and_writer()};
  delegator.specialists.at("writer").tools = {"edit"};

  auto result = block_on(delegator.run("T", runner, infra));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->task, "T");
  EXPECT_EQ(result->final_answer, "A");
  ASSERT_EQ(result->delegations.size(), 1u);
  EXPECT_EQ(result->delegations[0].result, "draft");
  EXPECT_TRUE(result->delegations[0].success);
  const auto calls = runner->calls();
  ASSERT_EQ(calls.size(), 2u);
  ASSERT_EQ(calls[0].results.size(), 1u);
  EXPECT_EQ(calls[0].results[0].output, Json("draft")) << calls[0].results[0].error.value_or("");
  EXPECT_EQ(calls[1].spec.tools, std::vector<std::string>{"edit"});
  EXPECT_EQ(infra.budget->agents_started(), 1u);
  EXPECT_EQ(infra.budget->input_tokens(), 5u);

  runner->script("boss", {.failure = halyn_core::make_error(halyn_multi::MultiErrc::agent_failed, "boss", "down")});
  auto failed = block_on(delegator.run("T", runner, infra));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "agent 'boss' failed: agent 'boss' failed: down");
}

}  // namespace hand_off_tools_test
