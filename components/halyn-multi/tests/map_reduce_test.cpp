// Map-reduce over the scripted runner: admission, the bound on mappers at
// work, item order, the result lines and the reducer's fallbacks.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include "halyn/core/async_mutex.hpp"
#include "halyn/core/channel.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/multi/patterns/map_reduce.hpp"
#include "halyn/testing/scripted_agent_runner.hpp"

namespace map_reduce_test {

namespace patterns = halyn_multi::patterns;
using boost::asio::awaitable;
using halyn_core::block_on;
using halyn_multi::AgentOutput;
using halyn_multi::AgentSpec;
using halyn_multi::BudgetLimits;
using halyn_multi::MultiErrc;
using halyn_multi::SharedInfra;
using halyn_testing::ScriptedAgent;
using halyn_testing::ScriptedAgentRunner;

std::vector<std::string> items(std::size_t count) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < count; ++i) texts.push_back("item" + std::to_string(i));
  return texts;
}

struct MapRun {
  explicit MapRun(BudgetLimits limits = {}) : infra(SharedInfra::make().with_budget(limits)) {}
  patterns::MapReduceResult run(std::vector<std::string> texts, std::uint64_t max_concurrent = 5) {
    AgentSpec mapper = AgentSpec::make("m", "");
    mapper.tools = {"search"};
    const patterns::MapReduce pattern{mapper, AgentSpec::make("r", ""), max_concurrent};
    return block_on(pattern.run("T", std::move(texts), runner, infra));
  }
  std::optional<std::string> reducer_task() const {
    for (const auto& call : runner->calls()) {
      if (call.spec.name == "r") return call.task;
    }
    return std::nullopt;
  }

  SharedInfra infra;
  std::shared_ptr<ScriptedAgentRunner> runner = std::make_shared<ScriptedAgentRunner>();
};

std::vector<std::string> names_of(const std::vector<AgentOutput>& outputs) {
  std::vector<std::string> names;
  for (const AgentOutput& output : outputs) names.push_back(output.name);
  return names;
}

TEST(MapReduce, AnEmptyListStillAsksTheReducer) {
  MapRun run;
  auto result = run.run({});
  EXPECT_TRUE(result.map_outputs.empty());
  EXPECT_EQ(run.reducer_task(),
            "Original task: T\n\nResults from 0 sub-agents:\n\n\nCombine these into a single coherent result.");
  EXPECT_EQ(result.reduced_answer, "r done");
}

TEST(MapReduce, ARefusedReducerLeavesTheLines) {
  MapRun run(BudgetLimits{.max_agents = 2});
  auto result = run.run(items(3));
  ASSERT_EQ(result.map_outputs.size(), 3u);
  EXPECT_EQ(result.map_outputs[2].name, "m_2");
  EXPECT_EQ(result.map_outputs[2].error, "coordination budget agent cap reached: 2 of 2 agents already started");
  EXPECT_EQ(result.reduced_answer, "- [m_0] m_0 done\n- [m_1] m_1 done");
  EXPECT_FALSE(run.reducer_task());
}

// Item i waits (7 - i) * 20 ms, so with every mapper at work at once the last
// item would finish first; the waits only set an order the bound must not
// change, and no assertion depends on them.
TEST(MapReduce, AtMostTheBoundRunsAtOnceAndItemOrderHolds) {
  for (std::uint64_t bound : {5u, 1u, 0u}) {
    MapRun run;
    for (int i = 0; i < 7; ++i) {
      run.runner->script("m_" + std::to_string(i), {.delay = std::chrono::milliseconds((7 - i) * 20),
                                                    .answer = "A" + std::to_string(i)});
    }
    auto result = run.run(items(7), bound);
    EXPECT_EQ(names_of(result.map_outputs),
              (std::vector<std::string>{"m_0", "m_1", "m_2", "m_3", "m_4", "m_5", "m_6"}));
    EXPECT_LE(run.runner->peak_concurrency(), static_cast<int>(bound == 0 ? 1 : bound)) << bound;
    EXPECT_EQ(result.reduced_answer, "r done");
    EXPECT_TRUE(run.reducer_task()->find("Results from 7 sub-agents:\n- [m_0] A0\n- [m_1] A1\n") !=
                std::string::npos);
  }
}

TEST(MapReduce, MappersAreCopiesWithTheirToolsAndTheReducerIsUnchanged) {
  MapRun run;
  run.run(items(1));
  for (const auto& call : run.runner->calls()) {
    if (call.spec.name == "m_0") {
      EXPECT_EQ(call.task, "T\n\nProcess this item: item0");
      EXPECT_EQ(call.spec.tools, std::vector<std::string>{"search"});
    }
  }
  EXPECT_TRUE(run.reducer_task());
}

TEST(MapReduce, ResultLinesAreCutOnACharacterBoundary) {
  const std::string ascii(299, 'x');
  MapRun run;
  run.runner->script("m_0", {.answer = ascii + "\xc3\xa9" + "z"});
  run.runner->script("m_1", {.answer = ascii + "y"});
  run.runner->script("r", {.failure = halyn_core::make_error(MultiErrc::agent_failed, "r", "down")});
  auto result = run.run(items(2));
  EXPECT_NE(run.reducer_task()->find("- [m_0] " + ascii + "\n- [m_1] " + ascii + "y\n"), std::string::npos);
  EXPECT_EQ(result.reduced_answer, "");
}

TEST(MapReduce, FailedMappersAreCountedButGiveNoLine) {
  MapRun run;
  run.runner->script("m_0", {.failure = halyn_core::make_error(MultiErrc::agent_failed, "m_0", "down")});
  run.runner->script("m_1", {.throws = "kaboom"});
  run.runner->script("m_2", {.answer = ""});
  auto result = run.run(items(4));
  EXPECT_EQ(result.map_outputs[0].error, "agent 'm_0' failed: down");
  EXPECT_EQ(result.map_outputs[1].error, "join error: kaboom");
  EXPECT_FALSE(result.map_outputs[2].error);
  EXPECT_EQ(run.reducer_task(),
            "Original task: T\n\nResults from 4 sub-agents:\n- [m_3] m_3 done\n\nCombine these into a single "
            "coherent result.");
}

// Every mapper waits at a gate the test never opens; the token is raised
// once every permit is held, so the other mappers are waiting for one. A
// cancelled mapper frees its permit, and the waiting mapper that takes it
// must see the token before its agent starts.
TEST(MapReduce, ARaisedTokenCancelsTheMappersStillWaitingOrAtWork) {
  const struct {
    std::uint64_t max_concurrent;
    std::size_t items;
  } rows[] = {{1, 3}, {2, 5}, {3, 3}};
  for (const auto& row : rows) {
    MapRun run;
    auto gate = std::make_shared<halyn_core::AsyncMutex>();
    auto closed = gate->try_lock_guard();
    auto [started, starts] = halyn_core::make_channel<int>();
    for (std::size_t i = 0; i < row.items; ++i) {
      run.runner->script("m_" + std::to_string(i), {.wait = [gate, started]() -> awaitable<void> {
                                                      started.send(1);
                                                      auto passed = co_await gate->lock();
                                                    }});
    }
    halyn_core::CancelToken token;
    const patterns::MapReduce pattern{AgentSpec::make("m", ""), AgentSpec::make("r", ""), row.max_concurrent};
    auto result = block_on([&]() -> awaitable<patterns::MapReduceResult> {
      auto [finished, outcome] = halyn_core::make_channel<patterns::MapReduceResult>();
      auto executor = co_await boost::asio::this_coro::executor;
      boost::asio::co_spawn(executor, pattern.run("T", items(row.items), run.runner, run.infra, token),
                            [finished](std::exception_ptr, patterns::MapReduceResult result) {
                              finished.send(std::move(result));
                            });
      for (std::uint64_t at_work = 0; at_work < row.max_concurrent; ++at_work) co_await starts.receive();
      token.cancel();
      co_return std::move(*co_await outcome.receive());
    }());
    ASSERT_EQ(result.map_outputs.size(), row.items);
    for (const AgentOutput& output : result.map_outputs) {
      EXPECT_EQ(output.error, "join error: task was cancelled") << row.max_concurrent;
    }
    // Only the mappers holding a permit when the token was raised started.
    EXPECT_EQ(run.runner->calls().size(), row.max_concurrent);
    EXPECT_FALSE(run.reducer_task());
  }
}

}  // namespace map_reduce_test
