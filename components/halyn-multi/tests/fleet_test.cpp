// The fleet over the scripted runner: tasks from metadata, the time limit,
// the order of outputs, the counts and the mailbox directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "halyn/core/channel.hpp"
#include "halyn/core/clock.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/multi/patterns/fleet.hpp"
#include "halyn/testing/scripted_agent_runner.hpp"

namespace fleet_test {

namespace patterns = halyn_multi::patterns;
using halyn_core::block_on;
using halyn_core::json::Json;
using halyn_multi::AgentOutput;
using halyn_multi::AgentSpec;
using halyn_multi::BudgetLimits;
using halyn_multi::MultiErrc;
using halyn_multi::SharedInfra;
using halyn_testing::ScriptedAgentRunner;

// The scripted runner, keeping the mailbox directory it was handed.
class KeepingRunner final : public halyn_multi::AgentRunner {
 public:
  boost::asio::awaitable<std::expected<AgentOutput, halyn_multi::MultiError>> run(
      AgentSpec spec, std::string task, halyn_engine::executor::Runtime& runtime,
      std::shared_ptr<halyn_multi::Mailbox> mailbox) override {
    directory = mailbox;
    co_return co_await scripted->run(std::move(spec), std::move(task), runtime, std::move(mailbox));
  }
  std::shared_ptr<ScriptedAgentRunner> scripted = std::make_shared<ScriptedAgentRunner>();
  std::shared_ptr<halyn_multi::Mailbox> directory;
};

AgentSpec agent(std::string name, std::optional<Json> task = std::nullopt) {
  AgentSpec spec = AgentSpec::make(std::move(name), "");
  if (task) spec.metadata.insert_or_assign("task", *task);
  return spec;
}

struct FleetRun {
  explicit FleetRun(BudgetLimits limits = {}) : infra(SharedInfra::make().with_budget(limits)) {}
  patterns::FleetResult run(std::vector<AgentSpec> agents, std::optional<std::uint64_t> timeout_secs = {}) {
    const patterns::Fleet fleet{std::move(agents), timeout_secs};
    return block_on(fleet.run(runner, infra));
  }
  SharedInfra infra;
  std::shared_ptr<KeepingRunner> runner = std::make_shared<KeepingRunner>();
};

TEST(Fleet, RunsEachAgentOnItsOwnTask) {
  FleetRun none;
  auto empty = none.run({});
  EXPECT_TRUE(empty.outputs.empty());
  EXPECT_EQ(empty.succeeded, 0u);
  EXPECT_EQ(empty.failed, 0u);

  FleetRun run;
  auto result = run.run({agent("a"), agent("b", Json(5)), agent("c", Json("go"))});
  EXPECT_EQ(result.succeeded, 3u);
  std::vector<std::string> tasks = run.runner->scripted->tasks();
  std::sort(tasks.begin(), tasks.end());
  EXPECT_EQ(tasks, (std::vector<std::string>{"", "", "go"}));
}

TEST(Fleet, OrdersStartedAgentsFirstAndNamesFailuresUnknown) {
  FleetRun run(BudgetLimits{.max_agents = 3});
  run.runner->scripted->script("b", {.failure = halyn_core::make_error(MultiErrc::agent_failed, "b", "down")});
  run.runner->scripted->script("c", {.throws = "kaboom"});
  run.runner->scripted->script("d", {.answer = ""});
  auto result = run.run({agent("a"), agent("b"), agent("c"), agent("d")});
  ASSERT_EQ(result.outputs.size(), 4u);
  EXPECT_EQ(result.outputs[0].name, "a");
  EXPECT_EQ(result.outputs[1].name, "unknown");
  EXPECT_EQ(result.outputs[1].error, "agent 'b' failed: down");
  EXPECT_EQ(result.outputs[2].name, "unknown");
  EXPECT_EQ(result.outputs[2].error, "Task join error: kaboom");
  // d stood last but was refused; it comes last anyway.
  EXPECT_EQ(result.outputs[3].name, "d");
  EXPECT_EQ(result.succeeded, 1u);
  EXPECT_EQ(result.failed, 3u);

  FleetRun capped(BudgetLimits{.max_agents = 1});
  auto refused_first = capped.run({agent("x"), agent("y")});
  EXPECT_EQ(refused_first.outputs.back().name, "y");
  EXPECT_TRUE(refused_first.outputs.back().error->starts_with("coordination budget agent cap reached"));
}

// Of two agents with one name, the one called first answers once the other
// was called (so both were registered); the other runs until the name has
// left the directory (or a generous limit passes) and answers whether it
// saw that happen.
class SharedNameRunner final : public halyn_multi::AgentRunner {
 public:
  boost::asio::awaitable<std::expected<AgentOutput, halyn_multi::MultiError>> run(
      AgentSpec spec, std::string, halyn_engine::executor::Runtime&,
      std::shared_ptr<halyn_multi::Mailbox> mailbox) override {
    directory = mailbox;
    if (calls++ == 0) {
      co_await second_called.second.receive();
      co_return AgentOutput{.name = spec.name, .answer = "first"};
    }
    second_called.first.send(true);
    auto& clock = halyn_core::steady_clock_source();
    const auto give_up = clock.now() + std::chrono::seconds(30);
    bool listed = true;
    while (listed && clock.now() < give_up) {
      co_await clock.sleep_for(std::chrono::milliseconds(1));
      listed = (co_await mailbox->sender(spec.name)).has_value();
    }
    co_return AgentOutput{.name = spec.name, .answer = listed ? "still listed" : "gone while running"};
  }
  std::atomic<int> calls{0};
  std::pair<halyn_core::Sender<bool>, halyn_core::Receiver<bool>> second_called = halyn_core::make_channel<bool>();
  std::shared_ptr<halyn_multi::Mailbox> directory;
};

TEST(Fleet, TheFirstOfTwoNamesakesToEndRemovesTheEntry) {
  SharedInfra infra = SharedInfra::make();
  auto runner = std::make_shared<SharedNameRunner>();
  const patterns::Fleet fleet{{agent("x"), agent("x")}, std::nullopt};
  auto result = block_on(fleet.run(runner, infra));
  std::vector<std::string> answers;
  for (const AgentOutput& output : result.outputs) answers.push_back(output.answer);
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, (std::vector<std::string>{"first", "gone while running"}));
  ASSERT_TRUE(runner->directory);
  EXPECT_FALSE(block_on(runner->directory->sender("x")));
}

// A limit of 0 s ends as the agent is called: an answer ready then wins.
TEST(Fleet, AResultReadyAtTheDeadlineWins) {
  FleetRun run;
  auto result = run.run({agent("instant")}, 0);
  ASSERT_EQ(result.outputs.size(), 1u);
  EXPECT_EQ(result.outputs[0].answer, "instant done");
  EXPECT_EQ(result.succeeded, 1u);
}

// The one slow test: the limit is whole seconds.
TEST(Fleet, AnAgentPastItsLimitTimesOut) {
  FleetRun run;
  run.runner->scripted->script("slow", {.delay = std::chrono::seconds(3), .answer = "late"});
  auto result = run.run({agent("slow"), agent("quick")}, 1);
  ASSERT_EQ(result.outputs.size(), 2u);
  EXPECT_EQ(result.outputs[0].answer, "Timed out after 1s");
  EXPECT_EQ(result.outputs[0].error, "timeout");
  EXPECT_EQ(result.outputs[0].duration_ms, 1000.0);
  EXPECT_EQ(result.outputs[1].answer, "quick done");
  EXPECT_EQ(result.failed, 1u);
  EXPECT_EQ(result.succeeded, 1u);
}

}  // namespace fleet_test
