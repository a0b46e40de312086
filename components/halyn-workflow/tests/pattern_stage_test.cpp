// Pattern stages over the scripted runner: settings and roles, the refusals
// before any agent runs, the review's verdicts and state keys, the goal
// prefix, one budget across stages, and the stage time-out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine_fixture.hpp"
#include "halyn/core/channel.hpp"
#include "halyn/core/clock.hpp"

namespace pattern_stage_test {

using namespace engine_fixture;
using halyn_multi::BudgetLimits;
using halyn_testing::ScriptedAgentRunner;

std::string agents_json(const std::vector<std::string>& names) {
  std::string text = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += (i ? "," : "") + std::string(R"({"name":")") + names[i] +
            R"(","system_prompt":"","tools":[],"max_turns":10,"metadata":{}})";
  }
  return text + "]";
}

std::string pattern_stage(const std::string& id, const std::string& kind, const std::vector<std::string>& agents,
                          const std::string& config = "{}", const std::string& extra = "") {
  return stage(id,
               R"({"type":"pattern","pattern":")" + kind + R"(","task":"T","agents":)" + agents_json(agents) +
                   R"(,"config":)" + config + "}",
               extra);
}

struct PatternEngine {
  explicit PatternEngine(BudgetLimits limits = {})
      : engine(halyn_workflow::WorkflowEngineOptions{.infra = halyn_multi::SharedInfra::make().with_budget(limits),
                                                     .agent_runner = agents}) {}
  WorkflowResult run(const std::vector<std::string>& stages, const std::vector<std::string>& edges = {},
                     const std::string& state = "{}", const std::string& extra = "") {
    return result_of(halyn_core::block_on(
        engine.run_with_state(workflow_of(workflow_text(stages, edges, extra)), state_of(state))));
  }
  // How often each agent was called, by name.
  std::size_t calls_of(const std::string& name) const {
    const auto calls = agents->calls();
    return static_cast<std::size_t>(
        std::ranges::count_if(calls, [&](const auto& call) { return call.spec.name == name; }));
  }
  std::vector<std::string> tasks_of(const std::string& name) const {
    std::vector<std::string> tasks;
    for (const auto& call : agents->calls()) {
      if (call.spec.name == name) tasks.push_back(call.task);
    }
    return tasks;
  }

  std::shared_ptr<ScriptedAgentRunner> agents = std::make_shared<ScriptedAgentRunner>();
  halyn_workflow::WorkflowEngine engine;
};

std::string answer_of(const WorkflowResult& result, const std::string& stage = "s") {
  auto value = value_in(result.final_state, "stage." + stage + ".answer");
  return value.is_string() ? value.get<std::string>() : value.dump();
}

std::string stage_error(const WorkflowResult& result) {
  return result.stages.empty() || !result.stages[0].error ? "<none>" : *result.stages[0].error;
}

TEST(PatternStage, SettingsOfTheWrongFormFallBackToTheirDefaults) {
  const struct {
    std::string max_rounds;
    std::size_t rounds;
  } rows[] = {{"5", 5}, {R"("5")", 3}, {"5.0", 3}, {"-1", 3}, {"4294967297", 1}};
  for (const auto& row : rows) {
    PatternEngine patterns;
    patterns.run({pattern_stage("s", "supervisor", {"A", "B"}, R"({"max_rounds":)" + row.max_rounds + "}")});
    // B supervises by default and never approves: one review per round.
    EXPECT_EQ(patterns.calls_of("B"), row.rounds) << row.max_rounds;
  }

  const struct {
    std::string index;
    std::size_t calls_of_a;
  } synthesizers[] = {{"2", 1}, {R"("0")", 1}, {"0.0", 1}, {"0", 2}};
  for (const auto& row : synthesizers) {
    PatternEngine patterns;
    auto result = patterns.run({pattern_stage("s", "vote", {"A", "B"}, R"({"synthesizer_index":)" + row.index + "}")});
    EXPECT_EQ(patterns.calls_of("A"), row.calls_of_a) << row.index;
    EXPECT_EQ(patterns.calls_of("B"), 1u);
  }
  // A sequential swarm never reads the index.
  PatternEngine sequential;
  sequential.run({pattern_stage("s", "swarm_sequential", {"A", "B"}, R"({"synthesizer_index":0})")});
  EXPECT_EQ(sequential.calls_of("A"), 1u);
}

TEST(PatternStage, ASupervisorStageEndsAtTheFirstApprovingReview) {
  const struct {
    std::string reply;
    std::size_t reviews;
  } rows[] = {{"No issues found. APPROVED", 1},
              {"Looks good, no blockers. APPROVED", 1},
              {"Not approved: fix the totals", 2},
              {"not yet approved", 2}};
  for (const auto& row : rows) {
    PatternEngine patterns;
    patterns.agents->script("B", {.answer = row.reply});
    auto result = patterns.run({pattern_stage("s", "supervisor", {"A", "B"}, R"({"max_rounds":2})")});
    EXPECT_EQ(patterns.calls_of("B"), row.reviews) << row.reply;
    EXPECT_EQ(answer_of(result), row.reviews == 1 ? row.reply : "[max supervision rounds reached] " + row.reply)
        << row.reply;
  }
}

TEST(PatternStage, PositionsAndIndexesGiveTheRoles) {
  PatternEngine supervised;
  supervised.run({pattern_stage("s", "supervisor", {"A", "B", "C"}, R"({"supervisor_index":0,"max_rounds":1})")});
  EXPECT_EQ(supervised.tasks_of("B"), std::vector<std::string>{"T"});
  EXPECT_EQ(supervised.tasks_of("C"), std::vector<std::string>{"T"});
  ASSERT_EQ(supervised.tasks_of("A").size(), 1u);
  EXPECT_TRUE(supervised.tasks_of("A")[0].starts_with("Original task: T\n\nRound 1 results:"));

  // Out of range: the last judges and every agent competes.
  PatternEngine judged;
  auto result = judged.run({pattern_stage("s", "tournament", {"A", "B", "C", "D"}, R"({"judge_index":7})")});
  const auto& pattern = std::get<halyn_workflow::StageOutput::Pattern>(result.stages.at(0).output);
  std::vector<std::string> competitors;
  for (const auto& candidate : pattern.outputs) competitors.push_back(candidate.name);
  EXPECT_EQ(competitors, (std::vector<std::string>{"A", "B", "C", "D"}));
  for (const auto& call : judged.agents->calls()) {
    if (call.spec.name.find("_vs_") != std::string::npos) EXPECT_TRUE(call.spec.name.starts_with("D_"));
  }

  PatternEngine delegated;
  auto coordinated = delegated.run({pattern_stage("s", "delegator", {})});
  EXPECT_EQ(delegated.calls_of("main"), 1u);
  EXPECT_EQ(answer_of(coordinated), "main done");
  const auto& summary = std::get<halyn_workflow::StageOutput::Pattern>(coordinated.stages.at(0).output);
  ASSERT_EQ(summary.outputs.size(), 1u);
  EXPECT_EQ(summary.outputs[0].name, "delegator");
}

TEST(PatternStage, TooFewAgentsAreRefusedBeforeAnyRuns) {
  const struct {
    std::string kind;
    std::vector<std::string> agents;
    std::string error;
  } rows[] = {
      {"tournament", {"A", "B"}, "stage 'tournament' failed: requires at least 3 agents (>=2 competitors + 1 judge)"},
      {"map_reduce", {"A"}, "stage 'map_reduce' failed: requires at least 2 agents (mapper + reducer)"},
      {"adversarial_review", {}, "stage 'adversarial_review' failed: requires a reviewer agent (agents[0])"},
      {"supervisor", {}, "stage 'supervisor' failed: requires at least 1 agent (the supervisor)"},
  };
  for (const auto& row : rows) {
    PatternEngine patterns;
    auto result = patterns.run({pattern_stage("s", row.kind, row.agents, R"({"items":["x"],"review_key":"w"})")},
                               {}, R"({"w":"work"})");
    EXPECT_EQ(stage_error(result), row.error);
    EXPECT_TRUE(patterns.agents->calls().empty()) << row.kind;
  }
}

TEST(PatternStage, AReviewAnswersItsVerdictAndRecordsItInTheState) {
  const std::string finding = R"({"criterion":"c","passed":true,"evidence":"e","severity":"info"})";
  const std::string blocker = R"({"criterion":"c","passed":false,"evidence":"e","severity":"blocker"})";
  const struct {
    std::string config;
    std::string state;
    std::string reply;
    std::string answer;
    bool called;
    Json passed, blockers, inconclusive;
  } rows[] = {
      {"{}", R"({"w":"work"})", "", "FAIL (no work to review — missing or empty review_key)", false, false, 1, false},
      {R"({"review_key":"w"})", R"({"w":" \n"})", "", "FAIL (no work to review — missing or empty review_key)", false,
       false, 1, false},
      {R"({"review_key":7})", R"({"w":"work"})", "", "FAIL (no work to review — missing or empty review_key)", false,
       false, 1, false},
      {R"({"review_key":"w"})", R"({"w":"work"})", "no verdict here",
       "INCONCLUSIVE (reviewer output unparseable; not verified)", true, false, 0, true},
      {R"({"review_key":"w"})", R"({"w":"work"})", R"({"findings":[)" + finding + "," + finding + "," + finding + "]}",
       "PASS (3 finding(s))", true, true, 0, false},
      {R"({"review_key":"w"})", R"({"w":"work"})", R"({"findings":[)" + blocker + "," + blocker + "]}",
       "FAIL (2 blocker(s))", true, false, 2, false},
  };
  for (const auto& row : rows) {
    PatternEngine patterns;
    patterns.agents->script("R", {.answer = row.reply});
    auto result = patterns.run({pattern_stage("s", "adversarial_review", {"R"}, row.config)}, {}, row.state);
    EXPECT_EQ(answer_of(result), row.answer) << row.config << row.state;
    EXPECT_EQ(patterns.calls_of("R"), row.called ? 1u : 0u);
    EXPECT_EQ(value_in(result.final_state, "stage.s.review_passed"), row.passed) << row.answer;
    EXPECT_EQ(value_in(result.final_state, "stage.s.review_blockers"), row.blockers) << row.answer;
    EXPECT_EQ(value_in(result.final_state, "stage.s.review_inconclusive"), row.inconclusive) << row.answer;
  }

  // A stored value that is not a string is reviewed as its JSON text.
  PatternEngine numeric;
  numeric.run({pattern_stage("s", "adversarial_review", {"R"}, R"({"review_key":"w"})")}, {}, R"({"w":42})");
  ASSERT_EQ(numeric.tasks_of("R").size(), 1u);
  EXPECT_NE(numeric.tasks_of("R")[0].find("## Work Output to Review\n42\n\n"), std::string::npos);
}

TEST(PatternStage, FleetsGoalsAndOneBudgetAcrossStages) {
  PatternEngine fleet;
  fleet.agents->script("B", {.failure = halyn_core::make_error(halyn_multi::MultiErrc::agent_failed, "B", "down")});
  EXPECT_EQ(answer_of(fleet.run({pattern_stage("s", "fleet", {"A", "B", "C"})})), "2 succeeded, 1 failed");

  PatternEngine goal;
  goal.run({pattern_stage("s", "pipeline", {"A"})}, {}, "{}", R"(,"goal":" ship it ")");
  EXPECT_EQ(goal.tasks_of("A"), std::vector<std::string>{"Overall goal:  ship it \n\nCurrent step: T"});
  PatternEngine blank_goal;
  blank_goal.run({pattern_stage("s", "pipeline", {"A"})}, {}, "{}", R"(,"goal":"  ")");
  EXPECT_EQ(blank_goal.tasks_of("A"), std::vector<std::string>{"T"});

  PatternEngine capped(BudgetLimits{.max_agents = 1});
  auto result = capped.run({pattern_stage("s", "swarm_parallel", {"A"}), pattern_stage("t", "swarm_parallel", {"B"})},
                           {edge("s", "t")});
  EXPECT_EQ(capped.calls_of("A"), 1u);
  EXPECT_EQ(capped.calls_of("B"), 0u);
  const auto& second = std::get<halyn_workflow::StageOutput::Pattern>(result.stages.at(1).output);
  ASSERT_EQ(second.outputs.size(), 1u);
  EXPECT_TRUE(second.outputs[0].error.value_or("").starts_with("coordination budget agent cap reached"));
}

TEST(PatternStage, AStageTimeOutStopsThePatternWhileItsAgentsAreHeld) {
  PatternEngine patterns;
  auto [open, gate] = halyn_core::make_channel<bool>();
  auto held = std::make_shared<halyn_core::Receiver<bool>>(std::move(gate));
  auto released = std::make_shared<std::atomic<bool>>(false);
  patterns.agents->script("A", {.wait = [held, released]() -> boost::asio::awaitable<void> {
                                  co_await held->receive();
                                  released->store(true);
                                }});
  auto result = patterns.run({pattern_stage("s", "swarm_sequential", {"A", "B"}, "{}", R"(,"timeout_ms":50)")});
  EXPECT_EQ(stage_error(result), "stage 's' timed out after 50ms");
  EXPECT_EQ(patterns.calls_of("A"), 1u);

  open.send(true);
  auto& clock = halyn_core::steady_clock_source();
  for (int waited = 0; !released->load() && waited < 10000; ++waited) {
    halyn_core::block_on(clock.sleep_for(std::chrono::milliseconds(1)));
  }
  ASSERT_TRUE(released->load());
  // Time for the abandoned swarm to go on, were it to start B.
  halyn_core::block_on(clock.sleep_for(std::chrono::milliseconds(100)));
  EXPECT_EQ(patterns.calls_of("B"), 0u);
}

}  // namespace pattern_stage_test
