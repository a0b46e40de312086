// The swarm and pipeline runners: their argument order, their services and
// their texts, over the scripted agent runner.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "bridge_result_text.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/ffi_common/multi.hpp"
#include "halyn/testing/scripted_agent_runner.hpp"

namespace halyn_ffi_common::multi {
namespace {

namespace json = halyn_core::json;
using halyn_core::block_on;
using halyn_testing::ScriptedAgentRunner;
using testing::text_of;

constexpr std::string_view kTwoAgents =
    R"([{"name":"a","system_prompt":"","tools":[],"max_turns":10,"metadata":{}},)"
    R"({"name":"b","system_prompt":"","tools":[],"max_turns":10,"metadata":{}}])";

std::string swarm_text(std::string mode, std::string agents, std::optional<std::string> synthesizer = std::nullopt,
                       std::optional<std::string> budget = std::nullopt) {
  return text_of(block_on(run_swarm(std::move(mode), std::move(agents), "T", std::make_shared<ScriptedAgentRunner>(),
                                    std::move(synthesizer), std::move(budget))));
}

TEST(SwarmRunner, ReadsItsArgumentsInOrderAndReportsTheFirstFault) {
  struct Case {
    std::string name;
    std::string mode;
    std::string agents;
    std::optional<std::string> synthesizer;
    std::optional<std::string> budget;
    std::string starts_with;
  };
  const Case cases[] = {
      {"agents before the mode", "Parallel", "{}", {}, {}, "error: invalid agents JSON: "},
      {"an unknown mode", "Parallel", "[]", {}, {}, "error: invalid mode 'Parallel': unknown variant `Parallel`"},
      {"a quote in the mode", "a\"b", "[]", {}, {}, "error: invalid mode 'a\"b': trailing characters"},
      {"the synthesizer before the budget", "parallel", "[]", "7", "[", "error: invalid synthesizer JSON: "},
      {"an empty budget", "parallel", "[]", {}, "", "error: invalid budget JSON: "},
      {"a budget of null", "parallel", "[]", {}, "null", "error: invalid budget JSON: "},
      {"a run", "debate", "[]", {}, "{}", R"({"task":"T","outputs":[],"final_summary")"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(swarm_text(c.mode, c.agents, c.synthesizer, c.budget).starts_with(c.starts_with))
        << c.name << ": " << swarm_text(c.mode, c.agents, c.synthesizer, c.budget);
  }
}

TEST(SwarmRunner, AFaultIsARuntimeError) {
  auto failed = block_on(run_swarm("x", "[]", "T", std::make_shared<ScriptedAgentRunner>(), {}, {}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, BridgeErrc::runtime_error);
}

TEST(SwarmRunner, TheServicesAreGatedAndHoldTheBudget) {
  auto infra = infra_with_budget(R"({"max_agents":2,"x":1})");
  ASSERT_TRUE(infra);
  EXPECT_TRUE(infra->gating);
  EXPECT_EQ(infra->budget->limits().max_agents, 2u);
  EXPECT_FALSE(infra->budget->limits().max_input_tokens);
  auto unlimited = infra_with_budget(std::nullopt);
  ASSERT_TRUE(unlimited);
  EXPECT_TRUE(unlimited->gating);
  EXPECT_FALSE(unlimited->budget->limits().max_agents);
}

// Agent b reads the key a's answer was published under, through its own
// runtime: within one call it is there, in the next call it is not.
TEST(SwarmRunner, TwoCallsNeverShareState) {
  auto runner = std::make_shared<ScriptedAgentRunner>();
  runner->script("b", {.actions = json::read<json::Json>(
                           R"([{"id":"r","type":"state_read","parameters":{"key":"agent.a.answer"}}])")
                           .value()});
  ASSERT_TRUE(block_on(run_swarm("sequential", std::string(kTwoAgents), "T", runner, {}, {})));
  ASSERT_TRUE(block_on(run_pipeline(R"([{"name":"b","system_prompt":"","tools":[],"max_turns":10,"metadata":{}}])",
                                    "T", runner, {})));
  auto calls = runner->calls();
  ASSERT_EQ(calls.size(), 3u);
  ASSERT_EQ(calls[1].results.size(), 1u);
  ASSERT_EQ(calls[2].results.size(), 1u);
  EXPECT_EQ(json::write(calls[1].results[0].output), R"("a done")");
  EXPECT_NE(json::write(calls[2].results[0].output), R"("a done")");
}

TEST(PipelineRunner, ReadsTheStagesThenTheBudget) {
  auto runner = std::make_shared<ScriptedAgentRunner>();
  EXPECT_TRUE(text_of(block_on(run_pipeline("{", "T", runner, "["))).starts_with("error: invalid stages JSON: "));
  EXPECT_TRUE(text_of(block_on(run_pipeline("[]", "T", runner, "["))).starts_with("error: invalid budget JSON: "));
  EXPECT_EQ(text_of(block_on(run_pipeline(std::string(kTwoAgents), "T", runner, {}))),
            R"({"task":"T","stages":[{"name":"a","answer":"a done","turns":1,"tool_calls":0,"duration_ms":0.0,)"
            R"("error":null},{"name":"b","answer":"b done","turns":1,"tool_calls":0,"duration_ms":0.0,"error":null}],)"
            R"("final_answer":"b done"})");
}

constexpr std::string_view kOneAgent = R"({"name":"s","system_prompt":"","tools":[],"max_turns":10,"metadata":{}})";

// Each runner reads its arguments in parameter order: the first that does
// not read is the one reported, whatever follows it.
TEST(PatternRunners, ReadTheirArgumentsInOrder) {
  auto runner = std::make_shared<ScriptedAgentRunner>();
  const std::string agents(kTwoAgents);
  const std::string one(kOneAgent);
  struct Case {
    std::string name;
    BridgeResult<std::string> result;
    std::string starts_with;
  };
  const Case cases[] = {
      {"vote: agents", block_on(run_vote("{", "T", runner, "{", "{")), "error: invalid agents JSON: "},
      {"vote: synthesizer", block_on(run_vote(agents, "T", runner, "[1]", "{")), "error: invalid synthesizer JSON: "},
      {"vote: budget", block_on(run_vote(agents, "T", runner, one, "")), "error: invalid budget JSON: "},
      {"supervisor: workers", block_on(run_supervisor("{", "{", "T", 1, runner, "{")), "error: invalid workers JSON: "},
      {"supervisor: supervisor", block_on(run_supervisor(agents, "[", "T", 1, runner, "{")),
       "error: invalid supervisor JSON: "},
      {"supervisor: budget", block_on(run_supervisor(agents, one, "T", 1, runner, "null")),
       "error: invalid budget JSON: "},
      {"tournament: competitors", block_on(run_tournament("{", "{", "T", runner, "{")),
       "error: invalid competitors JSON: "},
      {"tournament: judge", block_on(run_tournament(agents, agents, "T", runner, "{")), "error: invalid judge JSON: "},
      {"tournament: budget", block_on(run_tournament(agents, one, "T", runner, "[")), "error: invalid budget JSON: "},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(text_of(c.result).starts_with(c.starts_with)) << c.name << ": " << text_of(c.result);
    EXPECT_TRUE(!c.result && c.result.error().kind == BridgeErrc::runtime_error) << c.name;
  }
  EXPECT_TRUE(runner->calls().empty());
}

TEST(PatternRunners, AFailedSupervisorFailsItsRunner) {
  auto runner = std::make_shared<ScriptedAgentRunner>();
  runner->script("s", {.failure = halyn_core::make_error(halyn_multi::MultiErrc::agent_failed, "s", "down")});
  EXPECT_EQ(text_of(block_on(run_supervisor(std::string(kTwoAgents), std::string(kOneAgent), "T", 2, runner, {}))),
            "error: supervisor error: agent 's' failed: down");
}

TEST(MapReduceRunner, ReadsMapperReducerItemsThenBudget) {
  auto runner = std::make_shared<ScriptedAgentRunner>();
  const std::string one(kOneAgent);
  EXPECT_TRUE(text_of(block_on(run_map_reduce("[", "[", "T", "[", runner, "["))).starts_with(
      "error: invalid mapper JSON: "));
  EXPECT_TRUE(text_of(block_on(run_map_reduce(one, "[", "T", "[", runner, "["))).starts_with(
      "error: invalid reducer JSON: "));
  EXPECT_TRUE(text_of(block_on(run_map_reduce(one, one, "T", R"({"a":1})", runner, "["))).starts_with(
      "error: invalid items JSON: "));
  EXPECT_TRUE(text_of(block_on(run_map_reduce(one, one, "T", "[]", runner, "["))).starts_with(
      "error: invalid budget JSON: "));
  EXPECT_TRUE(runner->calls().empty());
  EXPECT_EQ(text_of(block_on(run_map_reduce(one, one, "T", R"(["x"])", runner, {}))),
            R"({"task":"T","map_outputs":[{"name":"s_0","answer":"s_0 done","turns":1,"tool_calls":0,)"
            R"("duration_ms":0.0,"error":null}],"reduced_answer":"s done"})");
}

// The main agent calls "spawn_subtask" through the runtime it is handed.
std::string spawning(const std::string& tools) {
  return R"([{"id":"c","type":"tool_call","tool":"spawn_subtask","parameters":{"task":"look","tools":)" + tools +
         R"(,"name":"x"}}])";
}

TEST(SubtaskRunner, GivesTheMainAgentTheToolAndReportsTheSpawns) {
  struct Case {
    std::string name;
    std::string main_tools;
    std::string requested;
    std::optional<std::string> budget;
    // What the one tool call answered, and the result's "subtasks".
    std::string answered;
    std::string subtasks;
  };
  const Case cases[] = {
      {"a grantable tool", R"(["t1","t2"])", R"(["t1"])", std::nullopt, R"("x done")",
       R"([{"name":"x","task":"look","tools":["t1"],"result":"x done","success":true}])"},
      {"spawn_subtask itself", R"(["t1","spawn_subtask"])", R"(["spawn_subtask"])", std::nullopt,
       // The schema's enum holds only t1, so the call is refused before it reaches the executor.
       R"("spawn_subtask" is not one of ["t1"])", "[]"},
      {"no agent admitted", R"(["t1"])", R"(["t1"])", R"({"max_agents":0})", "",
       R"([{"name":"x","task":"look","tools":["t1"],)"
       R"("result":"coordination budget agent cap reached: 0 of 0 agents already started","success":false}])"},
  };
  for (const Case& c : cases) {
    auto runner = std::make_shared<ScriptedAgentRunner>();
    runner->script("main", {.actions = json::read<json::Json>(spawning(c.requested)).value(), .answer = "M"});
    const std::string main_json = R"({"name":"main","system_prompt":"","tools":)" + c.main_tools +
                                  R"(,"max_turns":10,"metadata":{}})";
    const std::string text = text_of(block_on(run_subtask(main_json, "T", runner, c.budget)));
    EXPECT_EQ(text, R"({"task":"T","final_answer":"M","subtasks":)" + c.subtasks + "}") << c.name;
    const auto calls = runner->calls();
    ASSERT_FALSE(calls.empty()) << c.name;
    ASSERT_EQ(calls[0].results.size(), 1u) << c.name;
    const auto& call = calls[0].results[0];
    const std::string answer = call.output ? json::write(*call.output) : call.error.value_or("");
    if (!c.answered.empty()) EXPECT_NE(answer.find(c.answered), std::string::npos) << c.name << ": " << answer;
  }
}

TEST(SubtaskRunner, AFailingMainAgentFailsTheRunner) {
  auto runner = std::make_shared<ScriptedAgentRunner>();
  runner->script("main", {.failure = halyn_core::make_error(halyn_multi::MultiErrc::agent_failed, "main", "down")});
  EXPECT_EQ(text_of(block_on(run_subtask(R"({"name":"main","system_prompt":"","tools":[],"max_turns":10,)"
                                         R"("metadata":{}})",
                                         "T", runner, {}))),
            "error: spawn_subtask error: agent 'main' failed: down");
  EXPECT_TRUE(text_of(block_on(run_subtask("[", "T", runner, {}))).starts_with("error: invalid main agent JSON: "));
}

}  // namespace
}  // namespace halyn_ffi_common::multi
