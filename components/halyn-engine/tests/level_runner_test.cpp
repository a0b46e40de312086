#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "halyn/core/clock.hpp"
#include "halyn/core/runtime.hpp"
#include "run_path_fixture.hpp"

namespace halyn_engine::executor {
namespace {

using halyn_core::block_on;
using halyn_ir::ActionStatus;
using testing::action_of;
using halyn_core::json::JsonMap;
using testing::Json;
using testing::kinds_of;
using testing::Latch;
using testing::proposal_of;

// Each call waits until the other has started, so the run completes only
// when both are in flight together; "first" answers only after "second" has
// answered. Records the most calls in flight at once and the order of the
// answers.
class Rendezvous final : public ToolExecutor {
 public:
  ToolAnswer<Json> execute(ToolInvocation call) override {
    auto answer = co_await execute_classified(std::move(call));
    if (!answer) co_return std::unexpected(answer.error());
    co_return answer->output;
  }
  ToolAnswer<ToolExecution> execute_classified(ToolInvocation call) override {
    const bool first = call.action_id == "first";
    {
      std::lock_guard lock(mutex_);
      max_in_flight_ = std::max(max_in_flight_, ++in_flight_);
    }
    (first ? first_started_ : second_started_).open();
    co_await (first ? second_started_ : first_started_).wait();
    if (first) co_await second_answered_.wait();
    {
      std::lock_guard lock(mutex_);
      --in_flight_;
      answers_.push_back(call.action_id);
    }
    if (!first) second_answered_.open();
    co_return ToolExecution{Json(call.action_id), {}};
  }
  std::vector<std::string> answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  int max_in_flight() const {
    std::lock_guard lock(mutex_);
    return max_in_flight_;
  }

 private:
  Latch first_started_;
  Latch second_started_;
  Latch second_answered_;
  mutable std::mutex mutex_;
  int in_flight_ = 0;
  int max_in_flight_ = 0;
  std::vector<std::string> answers_;
};

ProposalRun run(Runtime& runtime, const halyn_ir::ActionProposal& proposal) {
  return block_on(execute_inner_with_cancel(runtime, proposal, std::nullopt, std::nullopt, std::nullopt));
}

std::vector<std::string> ids_of(const std::vector<halyn_ir::ActionResult>& results) {
  std::vector<std::string> ids;
  for (const auto& result : results) ids.push_back(result.action_id);
  return ids;
}

// A level of `count` tool calls that may run together; their ids go to `ids`.
std::vector<std::string> wide_level(int count, std::vector<std::string>& ids) {
  std::vector<std::string> actions;
  for (int n = 0; n < count; ++n) {
    ids.push_back(fmt::format("a{}", n));
    actions.push_back(fmt::format(R"({{"id":"{}","tool":"t","failure_behavior":"skip"}})", ids.back()));
  }
  return actions;
}

TEST(LevelRunner, SkipLevelRunsTogetherAndAnswersInProposalOrder) {
  auto host = std::make_shared<Rendezvous>();
  Runtime runtime = Runtime().with_executor(host);
  // A trajectory store is what asks for each action's snapshot.
  runtime.set_trajectory_store(std::make_shared<testing::RecordingStore>());
  block_on(runtime.register_tool("t"));
  auto done = run(runtime, proposal_of({R"({"id":"first","tool":"t","failure_behavior":"skip"})",
                                        R"({"id":"second","tool":"t","failure_behavior":"skip"})"}));

  EXPECT_EQ(ids_of(done.result.results), (std::vector<std::string>{"first", "second"}));
  for (const auto& result : done.result.results) EXPECT_EQ(result.status, ActionStatus::succeeded);
  EXPECT_EQ(host->max_in_flight(), 2);
  EXPECT_EQ(host->answers(), (std::vector<std::string>{"second", "first"}));
  EXPECT_EQ(done.result.cost.actions_executed, 2u);
  EXPECT_EQ(done.result.cost.tool_calls, 2u);
  EXPECT_EQ(done.relevant_keys.size(), 2u);
}

// The calls of a test's host in flight: how many came, and the most at once.
class CallsInFlight {
 public:
  void enter() {
    const int now = ++in_flight_;
    int seen = most_.load();
    while (now > seen && !most_.compare_exchange_weak(seen, now)) {
    }
    ++arrived_;
  }
  void leave() { --in_flight_; }
  int arrived() const { return arrived_.load(); }
  int most() const { return most_.load(); }

 private:
  std::atomic<int> in_flight_{0};
  std::atomic<int> most_{0};
  std::atomic<int> arrived_{0};
};

// Every call counts itself in flight and waits on one shared gate, which the
// test opens once the level's window is full.
class GatedCalls final : public ToolExecutor {
 public:
  ToolAnswer<Json> execute(ToolInvocation call) override {
    calls_.enter();
    co_await gate_.wait();
    calls_.leave();
    co_return Json(call.action_id);
  }
  void open() { gate_.open(); }
  int arrived() const { return calls_.arrived(); }
  int max_in_flight() const { return calls_.most(); }

 private:
  Latch gate_;
  CallsInFlight calls_;
};

TEST(LevelRunner, AWideLevelKeepsAWindowInFlightAndAnswersInProposalOrder) {
  constexpr int kActions = 2000;
  static_assert(kLevelWindow >= 256 && kLevelWindow < kActions);
  detail::LevelWindowCounts counts;
  detail::watch_level_windows(&counts);
  auto host = std::make_shared<GatedCalls>();
  Runtime runtime = Runtime().with_executor(host);
  block_on(runtime.register_tool("t"));
  std::vector<std::string> ids;
  auto actions = wide_level(kActions, ids);
  std::thread opener([&] {
    // A safety net only: the window fills as soon as the runners start.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (host->arrived() < static_cast<int>(kLevelWindow) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    host->open();
  });
  auto done = run(runtime, proposal_of(std::vector<std::string_view>(actions.begin(), actions.end())));
  opener.join();
  detail::watch_level_windows(nullptr);

  EXPECT_EQ(host->max_in_flight(), static_cast<int>(kLevelWindow));
  EXPECT_EQ(counts.most_in_flight.load(), kLevelWindow);
  EXPECT_GE(counts.widenings.load(), 1u);
  EXPECT_EQ(host->arrived(), kActions);
  EXPECT_EQ(ids_of(done.result.results), ids);
  for (const auto& result : done.result.results) EXPECT_EQ(result.status, ActionStatus::succeeded);
}

// Each call steps off its thread once, as a tool on another thread that
// answers at once does, and counts itself.
class QuickCalls final : public ToolExecutor {
 public:
  ToolAnswer<Json> execute(ToolInvocation call) override {
    ++calls_;
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    co_return Json(call.action_id);
  }
  int calls() const { return calls_.load(); }

 private:
  std::atomic<int> calls_{0};
};

// A clock whose sleeps end only once the test releases them: a level then
// never looks at its window while it runs.
class HeldClock final : public halyn_core::MonotonicClock {
 public:
  time_point now() const override { return time_point{}; }
  boost::asio::awaitable<void> sleep_for(std::chrono::nanoseconds) override {
    ++entered_;
    co_await released_.wait();
    ++left_;
  }
  // Ends every sleep, and answers once none is inside the clock any more.
  void release() {
    released_.open();
    while (left_.load() != entered_.load()) std::this_thread::yield();
  }

 private:
  Latch released_;
  std::atomic<int> entered_{0};
  std::atomic<int> left_{0};
};

// The run of `proposal` on a strand of the runtime's workers: its actions
// then take turns on one thread at a time, and quick ones end in the order
// they started, as the Python call queue resumes the callers of calls it
// served.
ProposalRun run_on_strand(Runtime& runtime, const halyn_ir::ActionProposal& proposal) {
  auto strand = boost::asio::make_strand(halyn_core::runtime().executor());
  return block_on(boost::asio::co_spawn(
      strand, execute_inner_with_cancel(runtime, proposal, std::nullopt, std::nullopt, std::nullopt),
      boost::asio::use_awaitable));
}

// A level whose tools answer at once keeps its first window; the gate test
// above shows one whose tools all wait widening to the full window.
TEST(LevelRunner, ALevelOfQuickToolsKeepsItsFirstWindow) {
  constexpr int kActions = 2000;
  static_assert(kLevelFirstWindow < kLevelWindow && kLevelFirstWindow >= 2);
  detail::LevelWindowCounts counts;
  detail::watch_level_windows(&counts);
  auto host = std::make_shared<QuickCalls>();
  HeldClock clock;
  Runtime runtime = Runtime().with_executor(host);
  runtime.services()->clock = &clock;
  block_on(runtime.register_tool("t"));
  std::vector<std::string> ids;
  auto actions = wide_level(kActions, ids);
  auto done = run_on_strand(runtime, proposal_of(std::vector<std::string_view>(actions.begin(), actions.end())));
  clock.release();
  detail::watch_level_windows(nullptr);

  EXPECT_EQ(host->calls(), kActions);
  EXPECT_EQ(counts.widenings.load(), 0u);
  EXPECT_LE(counts.most_in_flight.load(), kLevelFirstWindow);
  EXPECT_EQ(ids_of(done.result.results), ids);
  for (const auto& result : done.result.results) EXPECT_EQ(result.status, ActionStatus::succeeded);
}

// "a0" waits until the test lets it answer; the next `kQuick` answer at once,
// and every later one waits on a gate that the test opens once more actions
// than a first window are in flight.
class OneWaitsBesideQuickOnes final : public ToolExecutor {
 public:
  static constexpr int kQuick = static_cast<int>(kLevelFirstWindow);
  ToolAnswer<Json> execute(ToolInvocation call) override {
    const int index = std::stoi(call.action_id.substr(1));
    calls_.enter();
    if (index == 0) {
      co_await first_.wait();
    } else if (index > kQuick) {
      co_await rest_.wait();
    }
    calls_.leave();
    co_return Json(call.action_id);
  }
  int arrived() const { return calls_.arrived(); }
  int max_in_flight() const { return calls_.most(); }
  void open_rest() { rest_.open(); }
  void open_first() { first_.open(); }

 private:
  Latch first_;
  Latch rest_;
  CallsInFlight calls_;
};

// One action that waits while the actions started after it end widens the
// level, with no look on the clock: the runners see it. Until it widened,
// the gated actions and the waiting one hold every runner.
TEST(LevelRunner, OneActionWaitingBesideOnesThatEndWidensTheWindow) {
  constexpr int kActions = 2000;
  static_assert(kLevelFirstWindow < kLevelWindow && kLevelWindow < kActions);
  detail::LevelWindowCounts counts;
  detail::watch_level_windows(&counts);
  auto host = std::make_shared<OneWaitsBesideQuickOnes>();
  HeldClock clock;
  Runtime runtime = Runtime().with_executor(host);
  runtime.services()->clock = &clock;
  block_on(runtime.register_tool("t"));
  std::vector<std::string> ids;
  auto actions = wide_level(kActions, ids);
  std::thread opener([&] {
    // Safety nets only: the window widens as soon as the quick actions end,
    // and every action is called once the gate is open.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (host->max_in_flight() <= static_cast<int>(kLevelFirstWindow) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    host->open_rest();
    while (host->arrived() < kActions && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    host->open_first();
  });
  auto done = run(runtime, proposal_of(std::vector<std::string_view>(actions.begin(), actions.end())));
  opener.join();
  clock.release();
  detail::watch_level_windows(nullptr);

  EXPECT_GE(counts.widenings.load(), 1u);
  EXPECT_GT(host->max_in_flight(), static_cast<int>(kLevelFirstWindow));
  EXPECT_GT(counts.most_in_flight.load(), kLevelFirstWindow);
  EXPECT_EQ(host->arrived(), kActions);
  EXPECT_EQ(ids_of(done.result.results), ids);
  for (const auto& result : done.result.results) EXPECT_EQ(result.status, ActionStatus::succeeded);
}

TEST(LevelRunner, AbortFailureRollsBackStateWrite) {
  auto host = std::make_shared<testing::ScriptedExecutor>(std::vector{testing::Step::fails("boom")});
  Runtime runtime = Runtime().with_executor(host);
  block_on(runtime.register_tool("t"));
  auto done = run(runtime, proposal_of({R"({"id":"w","type":"state_write","parameters":{"key":"k","value":1}})",
                                        R"({"id":"t","tool":"t"})", R"({"id":"later","tool":"t"})"}));

  ASSERT_EQ(ids_of(done.result.results), (std::vector<std::string>{"w", "t", "later"}));
  const auto& written = done.result.results[0];
  EXPECT_EQ(written.status, ActionStatus::succeeded);
  EXPECT_TRUE(written.rolled_back);
  EXPECT_EQ(written.error, "proposal aborted; state effects were rolled back; external effects may remain and were "
                           "not undone");
  EXPECT_TRUE(written.state_changes.empty());
  EXPECT_EQ(done.result.results[1].status, ActionStatus::failed);
  EXPECT_EQ(done.result.results[2].status, ActionStatus::skipped);
  EXPECT_EQ(done.result.results[2].error, "skipped due to abort");
  EXPECT_TRUE(runtime.services()->state->snapshot().empty());
  EXPECT_EQ(host->calls().size(), 1u);

  auto events = testing::events_of(runtime);
  auto rollback = std::ranges::find(events, std::string("state_rollback"), &testing::SeenEvent::kind);
  ASSERT_NE(rollback, events.end());
  EXPECT_EQ(rollback->data.at("affected_actions"), Json::array({"w"}));
  EXPECT_EQ(rollback->data.at("rollback_succeeded"), Json(true));
  EXPECT_EQ(std::prev(rollback)->kind, "state_snapshot");
  EXPECT_EQ(std::ranges::count(kinds_of(runtime), "state_committed"), 0);
}

// A rollback puts back what the run overwrote and removes what it added,
// leaves other tenants' keys alone, and its state_snapshot event holds the
// state (of the caller's tenant) that the run started from.
TEST(LevelRunner, RollbackPutsBackTheStateTheRunStartedFrom) {
  const JsonMap before{{"k", Json(0)}, {"other", Json("x")}, {"tenant:t:k", Json(0)}, {"tenant:u:k", Json(0)}};
  struct Case {
    std::optional<std::string> tenant;
    JsonMap logged;
  };
  for (const Case& c : {Case{std::nullopt, before}, Case{"t", JsonMap{{"tenant:t:k", Json(0)}}}}) {
    auto host = std::make_shared<testing::ScriptedExecutor>(std::vector{testing::Step::fails("boom")});
    Runtime runtime = Runtime().with_executor(host);
    block_on(runtime.register_tool("t"));
    auto& state = *runtime.services()->state;
    for (const auto& [key, value] : before) ASSERT_TRUE(state.set(key, value, "setup").has_value());
    const std::size_t mark = state.transition_count();
    std::optional<CallerContext> caller;
    if (c.tenant) caller = CallerContext{.caller_id = "c", .tenant_id = c.tenant, .claims = {}};

    auto done = block_on(execute_inner_with_cancel(
        runtime,
        proposal_of({R"({"id":"w","type":"state_write","parameters":{"key":"k","value":1}})",
                     R"({"id":"n","type":"state_write","parameters":{"key":"fresh","value":2}})",
                     R"({"id":"t","tool":"t"})"}),
        std::nullopt, std::nullopt, caller));

    const std::string label = c.tenant.value_or("no tenant");
    EXPECT_TRUE(done.result.results[0].rolled_back) << label;
    EXPECT_EQ(state.snapshot(), before) << label;
    EXPECT_EQ(state.transition_count(), mark) << label;
    auto events = testing::events_of(runtime);
    auto snapshot = std::ranges::find(events, std::string("state_snapshot"), &testing::SeenEvent::kind);
    ASSERT_NE(snapshot, events.end()) << label;
    EXPECT_EQ(snapshot->data.at("state"), halyn_core::json::to_value(c.logged)) << label;
  }
}

TEST(LevelRunner, ActionSpansHangUnderTheProposalSpan) {
  auto host = std::make_shared<testing::ScriptedExecutor>(std::vector{testing::Step::fails("boom")});
  Runtime runtime = Runtime().with_executor(host);
  block_on(runtime.register_tool("t"));
  run(runtime, proposal_of({R"({"id":"w","type":"state_write","parameters":{"key":"k","value":1}})",
                            R"({"id":"t","tool":"t"})"}));

  auto spans = block_on([&]() -> boost::asio::awaitable<std::vector<halyn_eventlog::Span>> {
    auto log = co_await runtime.services()->event_log->lock();
    co_return log->spans();
  }());
  using halyn_eventlog::SpanStatus;
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[0].name, "proposal.execute");
  EXPECT_EQ(spans[0].status, SpanStatus::error);
  EXPECT_EQ(spans[1].name, "action.state_write");
  EXPECT_EQ(spans[1].status, SpanStatus::ok);
  EXPECT_EQ(spans[2].name, "action.tool_call");
  EXPECT_EQ(spans[2].status, SpanStatus::error);
  EXPECT_EQ(spans[2].attributes.at("tool"), Json("t"));
  for (std::size_t i = 1; i < spans.size(); ++i) {
    EXPECT_EQ(spans[i].parent_span_id, spans[0].span_id);
    EXPECT_EQ(spans[i].trace_id, spans[0].trace_id);
  }
}

// The committed changes hold, by action id in key order, each succeeded
// action's changes as a key-sorted object of encoded mutations.
TEST(LevelRunner, CommitJournalsEachActionsChangesByActionId) {
  Runtime runtime;
  run(runtime, proposal_of({R"({"id":"w2","type":"state_write","parameters":{"key":"zk","value":{"b":[1,2.5],"a":null}}})",
                            R"({"id":"w1","type":"state_write","parameters":{"key":"ak","value":"x"}})",
                            R"({"id":"r","type":"state_read","parameters":{"key":"zk"}})"}));

  auto events = testing::events_of(runtime);
  ASSERT_EQ(events.back().kind, "state_committed");
  EXPECT_EQ(halyn_core::json::write(events.back().data.at("committed_changes")),
            R"({"w1":{"ak":{"op":"set","value":"x"}},"w2":{"zk":{"op":"set","value":{"a":null,"b":[1,2.5]}}}})");
  EXPECT_EQ(events.back().data.at("affected_actions"), Json::array({"w1", "w2"}));
}

TEST(LevelRunner, EmptyProposalCommitsNothing) {
  Runtime runtime;
  auto done = run(runtime, proposal_of({}));

  EXPECT_TRUE(done.result.results.empty());
  EXPECT_EQ(done.result.cost.actions_executed, 0u);
  EXPECT_EQ(kinds_of(runtime), (std::vector<std::string>{"proposal_received", "state_committed"}));
  auto events = testing::events_of(runtime);
  EXPECT_EQ(events.front().data.at("action_count"), Json(0));
  EXPECT_EQ(events.back().data.at("affected_actions"), Json::array());
}

TEST(LevelRunner, RefusesProposalsAboveTheCapabilityMaximum) {
  struct Case {
    std::uint32_t max_actions;
    std::vector<std::string> kinds;
  };
  const std::vector<Case> cases = {
      {2, {"proposal_received", "state_committed"}},
      {1, {"proposal_received", "action_rejected", "action_rejected", "state_rollback"}},
  };
  for (const auto& c : cases) {
    Runtime runtime;
    CapabilitySet granted;
    granted.max_actions = c.max_actions;
    block_on(runtime.set_capabilities(granted));
    auto done = run(runtime, proposal_of({R"({"id":"r1","type":"state_read","parameters":{"key":"k"},"failure_behavior":"skip"})",
                                          R"({"id":"r2","type":"state_read","parameters":{"key":"k"},"failure_behavior":"skip"})"}));
    // The proposal-level events, without those of each action's own run.
    std::vector<std::string> kinds;
    for (auto& kind : kinds_of(runtime)) {
      if (kind.starts_with("proposal_") || kind.starts_with("state_") || kind == "action_rejected") {
        kinds.push_back(kind);
      }
    }
    EXPECT_EQ(kinds, c.kinds) << c.max_actions;
    if (c.max_actions == 1) {
      for (const auto& result : done.result.results) {
        EXPECT_EQ(result.status, ActionStatus::rejected);
        EXPECT_EQ(result.error, "capability denied: proposal has 2 actions, max allowed is 1");
      }
    }
  }
}

TEST(LevelRunner, ExhaustedBudgetSkipsTheRestAndCommits) {
  Runtime runtime;
  block_on(runtime.set_cost_budget(CostBudget{.action_limit = 0}));
  auto done = run(runtime, proposal_of({R"({"id":"w","type":"state_write","parameters":{"key":"k","value":1}})",
                                        R"({"id":"r","type":"state_read","parameters":{"key":"k"},"state_dependencies":["k"]})"}));
  ASSERT_EQ(done.result.results.size(), 2u);
  for (const auto& result : done.result.results) {
    EXPECT_EQ(result.status, ActionStatus::skipped);
    EXPECT_EQ(result.error, "cost budget exceeded");
  }
  EXPECT_EQ(done.result.cost.actions_skipped, 2u);
  EXPECT_EQ(kinds_of(runtime).back(), "state_committed");
}

// Cancels the token while it runs a tool.
class CancellingExecutor final : public ToolExecutor {
 public:
  halyn_core::CancelToken token;
  ToolAnswer<Json> execute(ToolInvocation) override { co_return Json("ok"); }
  ToolAnswer<ToolExecution> execute_classified(ToolInvocation) override {
    token.cancel();
    co_return ToolExecution{Json("ok"), {}};
  }
};

TEST(LevelRunner, CancellationStopsAtTheNextLevel) {
  auto host = std::make_shared<CancellingExecutor>();
  Runtime runtime = Runtime().with_executor(host);
  block_on(runtime.register_tool("t"));
  auto proposal = proposal_of({R"({"id":"a","tool":"t"})",
                               R"({"id":"w","type":"state_write","parameters":{"key":"k","value":1}})",
                               R"({"id":"b","tool":"t","state_dependencies":["k"]})"});
  auto done = block_on(execute_inner_with_cancel(runtime, proposal, std::nullopt, host->token, std::nullopt));

  ASSERT_EQ(done.result.results.size(), 3u);
  EXPECT_EQ(done.result.results[0].status, ActionStatus::succeeded);
  EXPECT_EQ(done.result.results[1].status, ActionStatus::succeeded);
  EXPECT_EQ(done.result.results[2].status, ActionStatus::skipped);
  EXPECT_EQ(done.result.results[2].error, "canceled: cancellation requested by caller");
  EXPECT_EQ(runtime.services()->state->snapshot().at("k"), Json(1));
  EXPECT_EQ(kinds_of(runtime).back(), "state_committed");
}

TEST(LevelRunner, RollbackForgetsIdempotentResultsSoARerunActsAgain) {
  auto host = std::make_shared<testing::ScriptedExecutor>(
      std::vector{testing::Step{}, testing::Step::fails("boom"), testing::Step{}, testing::Step::fails("boom")});
  Runtime runtime = Runtime().with_executor(host);
  block_on(runtime.register_tool("t"));
  auto proposal = proposal_of({R"({"id":"once","tool":"t","idempotent":true})", R"({"id":"f","tool":"t"})"});

  auto first = run(runtime, proposal);
  EXPECT_TRUE(first.result.results[0].rolled_back);
  run(runtime, proposal);
  EXPECT_EQ(host->calls().size(), 4u);
  EXPECT_EQ(std::ranges::count(kinds_of(runtime), "action_deduplicated"), 0);
}

// A tool output outside I-JSON means the tool acted on an answer nobody can
// read back: the run rolls back, whether the retry loop or the host route
// found it. A tool's state changes that break their contract fail the action
// alone.
TEST(LevelRunner, OnlyAnOutputOutsideIJsonAbortsALevelRunTogether) {
  struct Case {
    std::string name;
    Json output;
    std::string changes;
    bool aborted;
  };
  const std::vector<Case> cases = {
      {"output checked after the call", Json::array({9007199254740993ull}), "{}", true},
      {"output checked with the state changes", Json(9007199254740993ull), R"({"a":1,"b":1})", true},
      {"state changes of other keys", Json("ok"), R"({"a":1})", false},
  };
  for (const auto& c : cases) {
    testing::Step step;
    step.output = c.output;
    step.state_changes = halyn_core::json::read<testing::JsonMap>(c.changes).value();
    Runtime runtime = Runtime().with_executor(std::make_shared<testing::ScriptedExecutor>(std::vector{step}));
    block_on(runtime.register_tool("t"));
    auto done = run(runtime,
                    proposal_of({R"({"id":"w","type":"state_write","parameters":{"key":"k","value":1},)"
                                 R"("failure_behavior":"skip"})",
                                 R"({"id":"t","tool":"t","failure_behavior":"skip","expected_effects":{"a":0,"b":0}})"}));

    ASSERT_EQ(ids_of(done.result.results), (std::vector<std::string>{"w", "t"})) << c.name;
    EXPECT_EQ(done.result.results[0].rolled_back, c.aborted) << c.name;
    EXPECT_EQ(done.result.results[1].status, ActionStatus::failed) << c.name;
    EXPECT_EQ(runtime.services()->state->exists("k"), !c.aborted) << c.name;
  }
}

}  // namespace
}  // namespace halyn_engine::executor
