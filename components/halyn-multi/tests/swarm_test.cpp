// The swarm in its three modes, its parallel run with workspaces, isolation
// and the commit gate, its synthesis, cancellation, and the pipeline over it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include "git_repo.hpp"
#include "halyn/core/async_mutex.hpp"
#include "halyn/core/channel.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/multi/patterns/pipeline.hpp"
#include "halyn/multi/patterns/swarm.hpp"
#include "halyn/testing/scripted_agent_runner.hpp"

namespace swarm_test {

namespace fs = std::filesystem;
namespace json = halyn_core::json;
namespace patterns = halyn_multi::patterns;
using boost::asio::awaitable;
using halyn_core::block_on;
using halyn_multi::AgentOutput;
using halyn_multi::AgentSpec;
using halyn_multi::BudgetLimits;
using halyn_multi::MultiErrc;
using halyn_multi::SharedInfra;
using halyn_multi::TokenAccounting;
using halyn_testing::ScriptedAgent;
using halyn_testing::ScriptedAgentRunner;
using json::Json;
using patterns::Swarm;
using patterns::SwarmMode;

std::vector<AgentSpec> agents_named(std::initializer_list<const char*> names) {
  std::vector<AgentSpec> agents;
  for (const char* name : names) agents.push_back(AgentSpec::make(name, "be " + std::string(name)));
  return agents;
}

std::vector<std::string> names_of(const std::vector<AgentOutput>& outputs) {
  std::vector<std::string> names;
  for (const AgentOutput& output : outputs) names.push_back(output.name);
  return names;
}

std::optional<Json> state_value(const SharedInfra& infra, const std::string& key) { return infra.state->get(key); }

// The data of the commit gate's events in the shared log.
std::vector<Json> gate_events(const SharedInfra& infra) {
  std::vector<Json> found;
  auto log = infra.event_log->try_lock();
  for (const auto& event : (*log)->events()) {
    if (event.kind == halyn_eventlog::EventKind::admission_gate_decision) found.push_back(json::to_value(event.data));
  }
  return found;
}

// Scripted actions: one state write of `value` under `key`.
Json writing(const std::string& key, int value) {
  return json::read<Json>(R"([{"id":"w_)" + key + R"(","type":"state_write","parameters":{"key":")" + key +
                          R"(","value":)" + std::to_string(value) + "}}]")
      .value();
}
Json writing_two(const std::string& key, int value, const std::string& other, int other_value) {
  Json actions = writing(key, value);
  actions.push_back(writing(other, other_value)[0]);
  return actions;
}

struct SwarmRun {
  explicit SwarmRun(BudgetLimits limits = {}) : infra(SharedInfra::make().with_budget(limits)) {}

  patterns::SwarmResult run(const Swarm& swarm, const std::string& task = "T") {
    auto result = block_on(swarm.run(task, runner, infra));
    if (!result) throw std::runtime_error(result.error().message);
    return std::move(*result);
  }

  SharedInfra infra;
  std::shared_ptr<ScriptedAgentRunner> runner = std::make_shared<ScriptedAgentRunner>();
};

TEST(Swarm, AnEmptyListStartsNoAgentInAnyMode) {
  for (SwarmMode mode : {SwarmMode::parallel, SwarmMode::sequential, SwarmMode::debate}) {
    SwarmRun run;
    auto swarm = Swarm::make({}, mode).with_synthesizer(AgentSpec::make("s", "merge"));
    auto result = run.run(swarm);
    EXPECT_EQ(json::write(result), R"({"task":"T","outputs":[],"final_summary":"[no agent produced an answer]"})")
        << json::write(mode);
    EXPECT_TRUE(run.runner->calls().empty());
    EXPECT_EQ(run.infra.budget->agents_started(), 0u);
  }
}

TEST(Swarm, TheModeReadsOnlyItsThreeLowerCaseWords) {
  EXPECT_EQ(json::read<SwarmMode>(R"("debate")").value(), SwarmMode::debate);
  for (const char* text : {R"("Parallel")", R"(" parallel")", R"("")"}) {
    auto read = json::read<SwarmMode>(text);
    ASSERT_FALSE(read) << text;
    for (const char* word : {"parallel", "sequential", "debate"}) {
      EXPECT_NE(read.error().message.find(word), std::string::npos) << read.error().message;
    }
  }
}

TEST(Swarm, TheSecondSynthesizerReplacesTheFirst) {
  auto swarm = Swarm::make({}, SwarmMode::parallel)
                   .with_synthesizer(AgentSpec::make("first", ""))
                   .with_synthesizer(AgentSpec::make("second", ""));
  ASSERT_TRUE(swarm.synthesizer);
  EXPECT_EQ(swarm.synthesizer->name, "second");
}

TEST(SequentialSwarm, AFailedAgentLeavesTheHeadingAndNoAnswerKey) {
  SwarmRun run;
  run.runner->script("a", {.failure = halyn_core::make_error(MultiErrc::agent_failed, "a", "down")});
  run.runner->script("b", {.answer = "B"});
  auto result = run.run(Swarm::make(agents_named({"a", "b"}), SwarmMode::sequential));
  EXPECT_EQ(run.runner->tasks(), (std::vector<std::string>{"T", "T\n\nPrior agents' findings:\n"}));
  ASSERT_EQ(result.outputs.size(), 2u);
  EXPECT_EQ(result.outputs[0].error, "agent 'a' failed: down");
  EXPECT_EQ(result.outputs[0].answer, "");
  EXPECT_GE(result.outputs[0].duration_ms, 0.0);
  EXPECT_FALSE(state_value(run.infra, "agent.a.answer"));
  EXPECT_EQ(state_value(run.infra, "agent.b.answer"), Json("B"));
  EXPECT_EQ(result.final_summary, "B");
}

TEST(SequentialSwarm, AnAgentPastTheCapIsSkippedAndNotRun) {
  SwarmRun run(BudgetLimits{.max_agents = 2});
  auto result = run.run(Swarm::make(agents_named({"a", "b", "c"}), SwarmMode::sequential));
  EXPECT_EQ(names_of(result.outputs), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(result.outputs[2].error, "coordination budget agent cap reached: 2 of 2 agents already started");
  ASSERT_TRUE(result.outputs[2].outcome);
  EXPECT_EQ(run.runner->calls().size(), 2u);
  EXPECT_EQ(run.runner->tasks()[1], "T\n\nPrior agents' findings:\n- a: a done");
}

TEST(SequentialSwarm, FindingsLinesAreCutOnACharacterBoundary) {
  struct Case {
    std::string name;
    std::string answer;
    std::string line;
  };
  const std::string ascii(299, 'x');
  const Case cases[] = {
      // Byte 300 is the second byte of "é": the line stops before it.
      {"a character across byte 300", ascii + "\xc3\xa9" + "yy", "- a: " + ascii},
      {"exactly 300 bytes", ascii + "z", "- a: " + ascii + "z"},
  };
  for (const Case& c : cases) {
    SwarmRun run;
    run.runner->script("a", {.answer = c.answer});
    run.run(Swarm::make(agents_named({"a", "b"}), SwarmMode::sequential));
    EXPECT_EQ(run.runner->tasks().at(1), "T\n\nPrior agents' findings:\n" + c.line) << c.name;
  }
}

TEST(DebateSwarm, CritiquesFollowTheFirstPassAndSeeOnlyTheOthers) {
  SwarmRun run;
  run.runner->script("x", {.answer = "X1"});
  run.runner->script("y", {.answer = "Y1"});
  run.runner->script("z", {.answer = "Z1"});
  auto result = run.run(Swarm::make(agents_named({"x", "y", "z"}), SwarmMode::debate));
  EXPECT_EQ(names_of(result.outputs),
            (std::vector<std::string>{"x", "y", "z", "x_critique", "y_critique", "z_critique"}));
  for (const char* key : {"agent.x.answer", "agent.x_critique.answer"}) EXPECT_TRUE(state_value(run.infra, key));
  for (const auto& call : run.runner->calls()) {
    if (call.spec.name != "y_critique") continue;
    EXPECT_EQ(call.spec.system_prompt,
              "be y\n\nOriginal task: T\n\nOther agents' answers:\n- x: X1\n- z: Z1\n\nCritique these answers and "
              "provide your improved response.");
    EXPECT_EQ(call.task, "T");
  }
}

TEST(DebateSwarm, TwoAgentsOfOneNameNeverSeeEachOther) {
  SwarmRun run;
  run.runner->script("x", {.answer = "X1"});
  auto result = run.run(Swarm::make(agents_named({"x", "x"}), SwarmMode::debate));
  ASSERT_EQ(result.outputs.size(), 4u);
  for (const auto& call : run.runner->calls()) {
    if (call.spec.name == "x_critique") {
      EXPECT_EQ(call.spec.system_prompt.find("- x: X1"), std::string::npos);
    }
  }
}

TEST(SwarmSynthesis, ChoosesBetweenTheAnswerTheSynthesizerAndTheBlocks) {
  struct Case {
    std::string name;
    std::vector<AgentSpec> agents;
    // The synthesizer's script, when one is set.
    std::optional<ScriptedAgent> synthesizer;
    std::optional<std::uint32_t> max_agents;
    std::string summary;
    bool synthesizer_ran = false;
  };
  const Case cases[] = {
      {"one usable answer", agents_named({"x"}), ScriptedAgent{.answer = "S"}, {}, "x done"},
      {"no synthesizer", agents_named({"x", "y"}), {}, {}, "## x\nx done\n\n## y\ny done"},
      {"the synthesizer's answer", agents_named({"x", "y"}), ScriptedAgent{.answer = "S"}, {}, "S", true},
      {"an empty answer with an error",
       agents_named({"x", "y"}),
       ScriptedAgent{.answer = "", .error = "bad"},
       {},
       "",
       true},
      {"a failing synthesizer",
       agents_named({"x", "y"}),
       ScriptedAgent{.failure = halyn_core::make_error(MultiErrc::agent_failed, "s", "down")},
       {},
       "## x\nx done\n\n## y\ny done",
       true},
      {"a refused synthesizer", agents_named({"x", "y"}), ScriptedAgent{.answer = "S"}, 2, "## x\nx done\n\n## y\ny done"},
  };
  for (const Case& c : cases) {
    SwarmRun run(BudgetLimits{.max_agents = c.max_agents});
    Swarm swarm = Swarm::make(c.agents, SwarmMode::parallel);
    if (c.synthesizer) {
      run.runner->script("s", *c.synthesizer);
      swarm = std::move(swarm).with_synthesizer(AgentSpec::make("s", "merge"));
    }
    auto result = run.run(swarm);
    EXPECT_EQ(result.final_summary, c.summary) << c.name;
    bool ran = false;
    for (const auto& call : run.runner->calls()) {
      if (call.spec.name != "s") continue;
      ran = true;
      EXPECT_EQ(call.task,
                "Original task: T\n\nAgent outputs:\n- x: x done\n- y: y done\n\nSynthesize these into a single "
                "coherent answer.");
    }
    EXPECT_EQ(ran, c.synthesizer_ran) << c.name;
    EXPECT_EQ(run.infra.budget->agents_started(), c.agents.size() + (c.synthesizer_ran ? 1 : 0)) << c.name;
    EXPECT_EQ(result.outputs.size(), c.agents.size()) << c.name;
  }
}

// A gate the test holds shut; agents scripted to wait at it pass once the
// test opens it.
struct Gate {
  Gate() : closed(mutex->try_lock_guard()) {}
  std::function<awaitable<void>()> waiter() const {
    return [mutex = mutex]() -> awaitable<void> { auto passed = co_await mutex->lock(); };
  }
  void open() { closed.reset(); }

  // Made before the guard that holds it shut.
  std::shared_ptr<halyn_core::AsyncMutex> mutex = std::make_shared<halyn_core::AsyncMutex>();
  std::optional<halyn_core::AsyncMutex::Guard> closed;
};

TEST(ParallelSwarm, OutputsComeInAgentOrderWhateverOrderTheyFinish) {
  SwarmRun run(BudgetLimits{.max_agents = 2});
  // a cannot answer before b has reached its answer.
  auto gate = std::make_shared<Gate>();
  run.runner->script("a", {.wait = gate->waiter(), .answer = "A"});
  run.runner->script("b", {.wait = [gate]() -> awaitable<void> {
                             gate->open();
                             co_return;
                           },
                           .answer = "B"});
  auto result = run.run(Swarm::make(agents_named({"a", "b", "c"}), SwarmMode::parallel));
  EXPECT_EQ(names_of(result.outputs), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(result.outputs[0].answer, "A");
  EXPECT_EQ(result.outputs[1].answer, "B");
  EXPECT_EQ(result.outputs[2].error, "coordination budget agent cap reached: 2 of 2 agents already started");
  EXPECT_EQ(run.runner->calls().size(), 2u);
  EXPECT_EQ(state_value(run.infra, "agent.a.answer"), Json("A"));
}

TEST(ParallelSwarm, AnAgentThatThrowsIsAJoinErrorAndPublishesNothing) {
  SwarmRun run;
  run.runner->script("a", {.throws = "kaboom"});
  auto result = run.run(Swarm::make(agents_named({"a", "b"}), SwarmMode::parallel));
  ASSERT_EQ(result.outputs.size(), 2u);
  EXPECT_EQ(result.outputs[0].error, "join error: kaboom");
  EXPECT_EQ(result.outputs[0].duration_ms, 0.0);
  EXPECT_FALSE(state_value(run.infra, "agent.a.answer"));
  EXPECT_EQ(result.final_summary, "b done");
}

TEST(ParallelSwarm, EachAgentWorksInAWorktreeOfItsOwnReleasedWhenItEnds) {
  multi_test_support::GitRepo git;
  SwarmRun run;
  Swarm swarm = Swarm::make(agents_named({"a", "b"}), SwarmMode::parallel);
  swarm.workspace = git.worktrees_under("ws");
  auto result = run.run(swarm);
  ASSERT_EQ(result.outputs.size(), 2u);
  std::set<std::string> paths;
  for (const auto& call : run.runner->calls()) {
    auto found = call.spec.metadata.find("workspace");
    ASSERT_NE(found, call.spec.metadata.end()) << call.spec.name;
    const std::string path = found->second.get<std::string>();
    EXPECT_EQ(fs::path(path), fs::canonical(git.scratch.path()) / "ws" / call.spec.name);
    paths.insert(path);
  }
  EXPECT_EQ(paths.size(), 2u);
  for (const std::string& path : paths) {
    EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_FALSE(git.lists_worktree(path)) << path;
  }
}

TEST(ParallelSwarm, AWorkspaceThatCannotBeMadeAdmitsNothing) {
  halyn_testing::ScratchDir scratch;
  SwarmRun run;
  Swarm swarm = Swarm::make(agents_named({"a"}), SwarmMode::parallel);
  swarm.workspace = halyn_multi::WorkspaceConfig{.root = fs::canonical(scratch.path()) / "ws",
                                                 .mode = halyn_multi::WorkspaceMode::git_worktree};
  auto result = run.run(swarm);
  ASSERT_EQ(result.outputs.size(), 1u);
  EXPECT_TRUE(result.outputs[0].error->starts_with("workspace provisioning failed: git_worktree workspace requires "))
      << *result.outputs[0].error;
  EXPECT_EQ(run.infra.budget->agents_started(), 0u);
  EXPECT_TRUE(run.runner->calls().empty());
}

TEST(ParallelSwarm, IsolatedStateMergesInAgentOrderWithoutGating) {
  SwarmRun run;
  run.runner->script("b", {.actions = writing("k", 2)});
  run.runner->script("a", {.actions = writing("k", 1)});
  Swarm swarm = Swarm::make(agents_named({"b", "a"}), SwarmMode::parallel);
  swarm.isolate_state = true;
  run.run(swarm);
  EXPECT_EQ(state_value(run.infra, "k"), Json(1));
  EXPECT_TRUE(gate_events(run.infra).empty());
}

// Runs `swarm` over gated services; the caller scripts the agents first.
struct GatedRun : SwarmRun {
  GatedRun() { infra = std::move(infra).with_concurrency_gating(); }
};

TEST(ParallelSwarm, TheGateAcceptsWritersAndMergesThemInByteOrder) {
  GatedRun run;
  run.runner->script("b", {.actions = writing("k", 2)});
  run.runner->script("a", {.actions = writing("k", 1)});
  Swarm swarm = Swarm::make(agents_named({"b", "a"}), SwarmMode::parallel);
  swarm.isolate_state = true;
  run.run(swarm);
  EXPECT_EQ(state_value(run.infra, "k"), Json(2));
  auto events = gate_events(run.infra);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["decision"], "allow");
}

TEST(ParallelSwarm, TheGateRunsOverNoAgentAtAll) {
  GatedRun run;
  run.infra = std::move(run.infra).with_budget(BudgetLimits{.max_agents = 0});
  Swarm swarm = Swarm::make(agents_named({"a"}), SwarmMode::parallel);
  swarm.isolate_state = true;
  run.run(swarm);
  auto events = gate_events(run.infra);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["decision"], "allow");
}

// Two isolated agents that each read and rewrite the key "k" that was there
// before the run, and write a key of their own. Each waits at a rendezvous
// until the other has started, so their windows overlap: whichever commits
// last read "k" before the other's commit, a lost update.
struct StaleReaders : GatedRun {
  StaleReaders() {
    (void)infra.state->set("k", Json(0), "seed");
    auto [to_b, at_b] = halyn_core::make_channel<int>();
    auto [to_a, at_a] = halyn_core::make_channel<int>();
    auto meet = [](halyn_core::Sender<int> tell, std::shared_ptr<halyn_core::Receiver<int>> hear) {
      return [tell, hear]() -> awaitable<void> {
        tell.send(1);
        co_await hear->receive();
      };
    };
    const TokenAccounting spent{.input_tokens = 5};
    runner->script("a", {.actions = writing_two("k", 1, "a_only", 1),
                         .wait = meet(to_b, std::make_shared<halyn_core::Receiver<int>>(std::move(at_a))),
                         .answer = "A",
                         .tokens = spent});
    runner->script("b", {.actions = writing_two("k", 2, "b_only", 2),
                         .wait = meet(to_a, std::make_shared<halyn_core::Receiver<int>>(std::move(at_b))),
                         .answer = "B",
                         .tokens = spent});
    swarm.isolate_state = true;
  }

  Swarm swarm = Swarm::make(agents_named({"a", "b"}), SwarmMode::parallel);
};

TEST(ParallelSwarm, TheGateRejectsAStaleReaderButStillMetersIt) {
  StaleReaders run;
  auto result = run.run(run.swarm);
  ASSERT_EQ(result.outputs.size(), 2u);
  std::vector<std::string> rejected;
  for (const AgentOutput& output : result.outputs) {
    if (!output.error) continue;
    rejected.push_back(output.name);
    EXPECT_EQ(output.answer, "");
    EXPECT_TRUE(output.error->starts_with("concurrency gate rejected this commit (lost-update/stale generation) \u2014 "))
        << *output.error;
    EXPECT_TRUE(output.tokens);
    EXPECT_FALSE(state_value(run.infra, output.name + "_only"));
    EXPECT_FALSE(state_value(run.infra, "agent." + output.name + ".answer"));
  }
  ASSERT_EQ(rejected.size(), 1u);
  const std::string accepted = rejected[0] == "a" ? "b" : "a";
  EXPECT_TRUE(state_value(run.infra, accepted + "_only"));
  EXPECT_EQ(run.infra.budget->input_tokens(), 10u);
  auto events = gate_events(run.infra);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["decision"], "needs_approval");
  EXPECT_EQ(events[0]["blocked"], Json::array({rejected[0]}));
}

// The default policy aborts only a causal cascade, which agents of a swarm
// never declare; a policy that aborts at L1 aborts the same lost update.
TEST(ParallelSwarm, AnAbortedBatchFailsTheRunAndWritesNothing) {
  StaleReaders run;
  run.infra.gating->policy.abort_at_or_below = halyn_verify::concurrency::ConsistencyLevel::l1;
  auto result = block_on(run.swarm.run("T", run.runner, run.infra));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, MultiErrc::concurrency_aborted);
  EXPECT_TRUE(result.error().message.starts_with("concurrency gate aborted the run: op '")) << result.error().message;
  for (const char* key : {"a_only", "b_only", "agent.a.answer", "agent.b.answer"}) {
    EXPECT_FALSE(state_value(run.infra, key)) << key;
  }
  EXPECT_EQ(state_value(run.infra, "k"), Json(0));
  EXPECT_EQ(run.infra.budget->input_tokens(), 10u);
  auto events = gate_events(run.infra);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["decision"], "reject");
}

TEST(SwarmCancellation, ARaisedTokenStartsNoAgent) {
  for (SwarmMode mode : {SwarmMode::parallel, SwarmMode::sequential}) {
    SwarmRun run;
    halyn_core::CancelToken token;
    token.cancel();
    auto result = block_on(Swarm::make(agents_named({"a", "b"}), mode).run("T", run.runner, run.infra, token));
    ASSERT_TRUE(result);
    EXPECT_TRUE(run.runner->calls().empty());
    for (const AgentOutput& output : result->outputs) EXPECT_EQ(output.error, "join error: task was cancelled");
    EXPECT_EQ(run.infra.budget->agents_started(), 0u);
  }
}

// Both agents tell the test they started and then wait at a gate it opens
// only after the run has returned.
TEST(SwarmCancellation, AParallelRunStopsWaitingForAgentsStillRunning) {
  SwarmRun run;
  auto gate = std::make_shared<Gate>();
  auto [started, starts] = halyn_core::make_channel<std::string>();
  for (const char* name : {"a", "b"}) {
    auto wait = gate->waiter();
    run.runner->script(name, {.wait = [started, name, wait]() -> awaitable<void> {
                                started.send(name);
                                co_await wait();
                              },
                              .answer = "late"});
  }
  halyn_core::CancelToken token;
  const Swarm swarm = Swarm::make(agents_named({"a", "b"}), SwarmMode::parallel);
  auto result = block_on([&]() -> awaitable<std::expected<patterns::SwarmResult, halyn_multi::MultiError>> {
    auto [finished, outcome] = halyn_core::make_channel<std::expected<patterns::SwarmResult, halyn_multi::MultiError>>();
    auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::co_spawn(executor, swarm.run("T", run.runner, run.infra, token),
                          [finished](std::exception_ptr, auto result) { finished.send(std::move(result)); });
    co_await starts.receive();
    co_await starts.receive();
    token.cancel();
    co_return std::move(*co_await outcome.receive());
  }());
  gate->open();
  ASSERT_TRUE(result);
  for (const AgentOutput& output : result->outputs) EXPECT_EQ(output.error, "join error: task was cancelled");
  EXPECT_EQ(result->final_summary, "[no agent produced an answer]");
  EXPECT_FALSE(state_value(run.infra, "agent.a.answer"));
  EXPECT_EQ(run.runner->calls().size(), 2u);
}

TEST(SwarmSpans, EveryRunIsOneSpan) {
  halyn_core::log::ScopedCapture capture;
  SwarmRun run;
  run.run(Swarm::make(agents_named({"a"}), SwarmMode::parallel));
  run.run(Swarm::make(agents_named({"a"}), SwarmMode::sequential));
  auto pipelined = block_on(patterns::Pipeline{agents_named({"a"})}.run("T", run.runner, run.infra));
  ASSERT_TRUE(pipelined);
  EXPECT_EQ(capture.sink().find_spans("halyn_multi::patterns::swarm", "multi.swarm").size(), 3u);
  auto pipelines = capture.sink().find_spans("halyn_multi::patterns::pipeline", "multi.pipeline");
  ASSERT_EQ(pipelines.size(), 1u);
  EXPECT_EQ(pipelines[0].level, halyn_core::log::Level::info);
  EXPECT_TRUE(pipelines[0].fields.empty());
}

TEST(Pipeline, OnlyTheLastStageGivesTheFinalAnswer) {
  struct Case {
    std::string name;
    std::vector<AgentSpec> agents;
    std::vector<std::pair<std::string, ScriptedAgent>> scripts;
    std::string final_answer;
  };
  const Case cases[] = {
      {"no stages", {}, {}, ""},
      {"a last stage with an error and text", agents_named({"a", "b"}), {{"b", {.answer = "text", .error = "bad"}}}, ""},
      {"a last answer of one space", agents_named({"a", "b"}), {{"b", {.answer = " "}}}, " "},
      {"an early failure",
       agents_named({"a", "b"}),
       {{"a", {.failure = halyn_core::make_error(MultiErrc::agent_failed, "a", "down")}}, {"b", {.answer = "B"}}},
       "B"},
  };
  for (const Case& c : cases) {
    SwarmRun run;
    for (const auto& [name, script] : c.scripts) run.runner->script(name, script);
    auto result = block_on(patterns::Pipeline{c.agents}.run("T", run.runner, run.infra));
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->task, "T");
    EXPECT_EQ(result->stages.size(), c.agents.size()) << c.name;
    EXPECT_EQ(result->final_answer, c.final_answer) << c.name;
    if (c.agents.empty()) {
      EXPECT_EQ(json::write(*result), R"({"task":"T","stages":[],"final_answer":""})");
    }
  }
}

}  // namespace swarm_test
