#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "halyn/core/runtime.hpp"
#include "halyn/testing/manual_clock.hpp"
#include "run_path_fixture.hpp"

namespace halyn_engine::executor {
namespace {

using halyn_core::block_on;
using halyn_ir::ActionStatus;
using halyn_ir::FailureBehavior;
using testing::action_of;
using testing::Json;
using testing::ScriptedExecutor;
using testing::Step;

constexpr auto kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr auto kU64Max = std::numeric_limits<std::uint64_t>::max();

TEST(RetryPlan, AttemptCounts) {
  struct Case {
    FailureBehavior behavior;
    std::uint32_t action_retries;
    std::uint32_t cap;
    std::optional<std::uint32_t> attempts;
  };
  const std::vector<Case> cases = {
      {FailureBehavior::abort, 5, kU32Max, 1},   {FailureBehavior::skip, 5, kU32Max, 1},
      {FailureBehavior::retry, 3, kU32Max, 4},   {FailureBehavior::retry, 3, 1, 2},
      {FailureBehavior::retry, 3, 0, 1},         {FailureBehavior::retry, kU32Max, kU32Max, std::nullopt},
      {FailureBehavior::retry, kU32Max, 7, 8},   {FailureBehavior::retry, kU32Max - 1, kU32Max, kU32Max},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(attempt_count(c.behavior, c.action_retries, c.cap), c.attempts)
        << static_cast<int>(c.behavior) << " " << c.action_retries << " " << c.cap;
  }
}

// The delay is unbounded but never overflows: shifts and products saturate.
TEST(RetryPlan, BackoffSaturates) {
  struct Case {
    std::uint64_t base;
    std::uint32_t attempt;
    std::uint64_t delay;
  };
  const std::vector<Case> cases = {
      {100, 1, 0},
      {100, 2, 100},
      {100, 4, 400},
      {250, 4, 1000},
      {1, 65, 1ull << 63},
      {1, 66, kU64Max},
      {100, 66, kU64Max},
      {100, 70, kU64Max},
      {100, kU32Max, kU64Max},
      {kU64Max, 2, kU64Max},
      {kU64Max, 3, kU64Max},
      {kU64Max / 2 + 1, 3, kU64Max},
      {kU64Max / 2, 3, kU64Max - 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backoff_delay_ms(c.base, c.attempt), c.delay) << c.base << " " << c.attempt;
  }
}

struct RetryRun {
  Runtime runtime;
  std::shared_ptr<ScriptedExecutor> host;
  halyn_testing::ManualClock clock;

  explicit RetryRun(std::vector<Step> script, std::optional<HarnessConfig> harness = std::nullopt,
                    ScriptedExecutor::Answers answers = ScriptedExecutor::Answers::values)
      : host(std::make_shared<ScriptedExecutor>(std::move(script), answers)) {
    runtime = std::move(runtime).with_executor(host);
    runtime.services()->clock = &clock;
    block_on(runtime.register_tool("t"));
    if (harness) block_on(runtime.set_harness_config(harness));
  }
  ProcessedAction run(const std::string& action) {
    return block_on(execute_with_retry(runtime, action_of(action), std::nullopt, "p1", std::nullopt));
  }
};

TEST(Retry, AttemptsWaitsAndResults) {
  using namespace std::chrono_literals;
  struct Case {
    std::string name;
    std::string action;
    std::optional<HarnessConfig> harness;
    std::vector<Step> script;
    std::size_t calls;
    std::chrono::milliseconds slept;
    ActionStatus status;
    std::uint32_t retries;
  };
  const std::vector<Case> cases = {
      {"abort, 5 retries", R"({"id":"a","tool":"t","failure_behavior":"abort","max_retries":5})", {},
       {Step::fails("boom")}, 1, 0ms, ActionStatus::failed, 0},
      {"retry 3", R"({"id":"a","tool":"t","failure_behavior":"retry","max_retries":3})", {}, {Step::fails("boom")},
       4, 700ms, ActionStatus::failed, 3},
      {"harness cap 1", R"({"id":"a","tool":"t","failure_behavior":"retry","max_retries":3})", HarnessConfig{1, 0},
       {Step::fails("boom")}, 2, 100ms, ActionStatus::failed, 1},
      {"harness cap 0", R"({"id":"a","tool":"t","failure_behavior":"retry","max_retries":3})", HarnessConfig{0, 0},
       {Step::fails("boom")}, 1, 0ms, ActionStatus::failed, 0},
      {"base 250", R"({"id":"a","tool":"t","failure_behavior":"retry","max_retries":3})", HarnessConfig{kU32Max, 250},
       {Step::fails("boom")}, 4, 1750ms, ActionStatus::failed, 3},
      {"success on the third", R"({"id":"a","tool":"t","failure_behavior":"retry","max_retries":3})", {},
       {Step::fails("x"), Step::fails("y"), Step{}}, 3, 300ms, ActionStatus::succeeded, 2},
      {"terminal on the first of four", R"({"id":"a","tool":"t","failure_behavior":"retry","max_retries":3})", {},
       {Step::fails("fatal", true)}, 1, 0ms, ActionStatus::failed, 0},
      {"skip after one failure", R"({"id":"a","tool":"t","failure_behavior":"skip","max_retries":3})", {},
       {Step::fails("boom")}, 1, 0ms, ActionStatus::skipped, 0},
      {"overflowing retry count", R"({"id":"a","tool":"t","failure_behavior":"retry","max_retries":4294967295})", {},
       {Step{}}, 0, 0ms, ActionStatus::rejected, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RetryRun run(c.script, c.harness);
    auto processed = run.run(c.action);
    EXPECT_EQ(run.host->calls().size(), c.calls);
    EXPECT_EQ(run.clock.slept(), c.slept);
    EXPECT_EQ(processed.result.status, c.status);
    EXPECT_EQ(processed.retries, c.retries);
  }
}

TEST(Retry, EventsOfExhaustedRetries) {
  RetryRun run({Step::fails("first"), Step::fails("last")});
  auto processed = run.run(R"({"id":"a","tool":"t","failure_behavior":"retry","max_retries":1})");
  EXPECT_EQ(processed.result.error, "last");
  EXPECT_FALSE(processed.result.terminal);
  EXPECT_FALSE(processed.result.duration_ms);
  auto events = testing::events_of(run.runtime);
  std::vector<std::string> kinds;
  for (auto& e : events) kinds.push_back(e.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"action_executing", "action_failed", "action_retrying",
                                             "action_executing", "action_failed"}));
  EXPECT_EQ(events[0].data.at("tool"), Json("t"));
  EXPECT_EQ(events[0].data.at("tool_source"), Json("user_defined"));
  EXPECT_EQ(events[1].data.at("error"), Json("first"));
  EXPECT_EQ(events[1].data.at("stage"), Json("dispatch"));
  EXPECT_EQ(events[1].data.at("ok"), Json(false));
  EXPECT_EQ(events[1].data.at("error_class"), Json("tool_error"));
  EXPECT_FALSE(events[1].data.contains("terminal"));
  EXPECT_EQ(events[2].data.at("attempt"), Json(2));
  EXPECT_EQ(events[2].action_id, "a");
}

TEST(Retry, TerminalFailureKeepsItsDuration) {
  RetryRun run({Step::fails("fatal", true)});
  auto processed = run.run(R"({"id":"a","tool":"t","failure_behavior":"retry","max_retries":3})");
  EXPECT_TRUE(processed.result.terminal);
  EXPECT_TRUE(processed.result.duration_ms);
  EXPECT_EQ(testing::events_of(run.runtime).back().data.at("terminal"), Json(true));
}

TEST(Retry, SkipRecordsTheFailure) {
  RetryRun run({Step::fails("boom")});
  auto processed = run.run(R"({"id":"a","tool":"t","failure_behavior":"skip"})");
  EXPECT_EQ(processed.result.error, "boom");
  auto events = testing::events_of(run.runtime);
  ASSERT_EQ(events.back().kind, "action_skipped");
  EXPECT_EQ(events.back().data.at("attempt"), Json(1));
  EXPECT_EQ(events.back().data.at("stage"), Json("failure_behavior"));
}

TEST(Retry, OverflowIsRefusedBeforeAnyAttempt) {
  RetryRun run({Step{}});
  auto processed = run.run(R"({"id":"big","tool":"t","failure_behavior":"retry","max_retries":4294967295})");
  EXPECT_EQ(processed.result.error, "action 'big' retry attempt count overflows u32");
  auto events = testing::events_of(run.runtime);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, "action_rejected");
  EXPECT_EQ(events[0].data.at("stage"), Json("retry_admission"));
}

TEST(Retry, OutputOutsideIJsonIsNeverRetriedNorSkipped) {
  for (std::string behavior : {"retry", "skip"}) {
    SCOPED_TRACE(behavior);
    Step step;
    step.output = Json::array({9007199254740993ull});
    RetryRun run({step});
    auto processed = run.run(R"({"id":"a","tool":"t","failure_behavior":")" + behavior + R"(","max_retries":3})");
    EXPECT_EQ(run.host->calls().size(), 1u);
    EXPECT_EQ(processed.result.status, ActionStatus::failed);
    EXPECT_FALSE(processed.result.terminal);
    EXPECT_TRUE(processed.result.error->starts_with("tool output failed JCS/I-JSON validation after dispatch"));
    auto events = testing::events_of(run.runtime);
    EXPECT_EQ(events.back().data.at("stage"), Json("output_validation"));
    EXPECT_EQ(events.back().data.at("external_effect_status"), Json("may_have_occurred_not_undone"));
    EXPECT_EQ(events.back().data.at("error_class"), Json("validation"));
  }
}

// A runner's text is read once, for the result: text that is not JSON is an
// ordinary failure, retried; a value beyond I-JSON fails the output's
// validation and is not retried; an array's length is the success's count,
// however long the array.
TEST(Retry, TextAnswersAreReadForTheResult) {
  std::string large = "[0";
  for (int i = 1; i < 100000; ++i) large += "," + std::to_string(i);
  large += "]";
  struct Case {
    std::string name;
    std::string text;
    std::size_t calls;
    ActionStatus status;
    std::string error;  // a prefix of the result's error
    std::optional<std::size_t> result_count;
  };
  const std::vector<Case> cases = {
      {"not JSON", "nope", 3, ActionStatus::failed, "invalid tool result JSON: expected ident at line 1 column 2", {}},
      {"beyond I-JSON", "[9007199254740993]", 1, ActionStatus::failed,
       "tool output failed JCS/I-JSON validation after dispatch", {}},
      {"an object", R"({"b": [1], "a": "\u00e9"})", 1, ActionStatus::succeeded, "", {}},
      {"an array", "[1, 2.5, null]", 1, ActionStatus::succeeded, "", 3},
      {"a large array", large, 1, ActionStatus::succeeded, "", 100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Step step;
    step.text = c.text;
    RetryRun run({step}, std::nullopt, ScriptedExecutor::Answers::text);
    auto processed = run.run(R"({"id":"a","tool":"t","failure_behavior":"retry","max_retries":2})");
    EXPECT_EQ(run.host->calls().size(), c.calls);
    EXPECT_EQ(processed.result.status, c.status);
    auto events = testing::events_of(run.runtime);
    if (c.status == ActionStatus::failed) {
      ASSERT_TRUE(processed.result.error);
      EXPECT_TRUE(processed.result.error->starts_with(c.error)) << *processed.result.error;
      EXPECT_FALSE(processed.result.terminal);
      EXPECT_EQ(processed.integrity_failure, c.calls == 1);
      EXPECT_EQ(events.back().data.at(c.calls == 1 ? "reason" : "error"), Json(*processed.result.error));
      continue;
    }
    ASSERT_TRUE(processed.result.output);
    EXPECT_EQ(*processed.result.output, halyn_core::json::parse(c.text).value());
    ASSERT_EQ(events.back().kind, "action_succeeded");
    EXPECT_EQ(events.back().data.contains("result_count"), c.result_count.has_value());
    if (c.result_count) EXPECT_EQ(events.back().data.at("result_count"), Json(*c.result_count));
  }
}

// A host tool whose answer broke its contract has already acted: the call is
// not made again, though attempts remain, and the failure stays non-terminal.
TEST(Retry, ContractViolationIsNotRetried) {
  Step step;
  step.state_changes = {{"undeclared", Json(1)}};
  RetryRun run({step});
  auto processed = run.run(R"({"id":"a","tool":"t","failure_behavior":"retry","max_retries":3})");
  EXPECT_EQ(run.host->calls().size(), 1u);
  EXPECT_EQ(processed.retries, 0u);
  EXPECT_EQ(processed.result.status, ActionStatus::failed);
  EXPECT_FALSE(processed.result.terminal);
  EXPECT_EQ(processed.result.error,
            R"(tool 't' callback state_changes keys do not match action 'a': expected {}, got {"undeclared"})");
  EXPECT_EQ(testing::kinds_of(run.runtime), (std::vector<std::string>{"action_executing", "action_failed"}));
}

TEST(Retry, SuccessEventsAndStateChanges) {
  struct Case {
    std::string action;
    Json output;
    bool state_changed;
  };
  const std::vector<Case> cases = {
      {R"({"id":"a","tool":"t"})", Json("x"), false},
      {R"({"id":"a","tool":"t","expected_effects":{"k":1}})", Json::array({1, 2, 3}), true},
      {R"({"id":"a","type":"state_write","parameters":{"key":"k","value":2}})", Json::object(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    Step step;
    step.output = c.output;
    RetryRun run({step});
    auto processed = run.run(c.action);
    ASSERT_EQ(processed.result.status, ActionStatus::succeeded) << processed.result.error.value_or("");
    auto events = testing::events_of(run.runtime);
    const auto& succeeded = events[1];
    ASSERT_EQ(succeeded.kind, "action_succeeded");
    EXPECT_TRUE(succeeded.data.contains("duration_ms"));
    EXPECT_EQ(succeeded.data.contains("result_count"), c.output.is_array());
    EXPECT_EQ(succeeded.data.contains("tool"), c.action.find("tool\"") != std::string::npos);
    EXPECT_EQ(succeeded.data.contains("ok"), c.action.find("tool\"") != std::string::npos);
    if (c.output.is_array()) {
      EXPECT_EQ(succeeded.data.at("result_count"), Json(3));
    }
    EXPECT_EQ(events.size(), c.state_changed ? 3u : 2u);
    if (c.state_changed) {
      EXPECT_EQ(events[2].kind, "state_changed");
      EXPECT_EQ(events[2].data.at("changes"), events[2].data.at("runtime_state_mutations"));
      EXPECT_EQ(events[2].data.at("stage"), Json("state_effect"));
    }
  }
  RetryRun write({Step{}});
  auto processed = write.run(R"({"id":"w","type":"state_write","parameters":{"key":"k","value":2}})");
  EXPECT_EQ(processed.result.state_changes.at("k"), Json::parse(R"({"op":"set","value":2})"));
}

TEST(Retry, LaterChangeOfAKeyWins) {
  halyn_state::StateTransition set{"k", std::nullopt, Json(1), "a"};
  halyn_state::StateTransition other{"j", std::nullopt, Json(2), "b"};
  halyn_state::StateTransition removed{"k", Json(1), std::nullopt, "a"};
  auto mutations = attempt_mutations({set, other, removed}, "a");
  ASSERT_EQ(mutations.size(), 1u);
  EXPECT_EQ(mutations.at("k"), Json::parse(R"({"op":"delete"})"));
}

TEST(Retry, TaintFollowsReadsPerTenant) {
  auto ledger = std::make_shared<TaintLedger>(taint::KeySet{"web"});
  Runtime runtime = Runtime().with_executor(std::make_shared<ScriptedExecutor>());
  block_on(runtime.set_taint_ledger(ledger));
  auto run = [&](std::string action, std::optional<std::string> tenant_id) {
    std::optional<CallerContext> caller;
    if (tenant_id) caller = testing::tenant(*tenant_id);
    auto processed = block_on(execute_with_retry(runtime, action_of(action), std::nullopt, "p", caller));
    ASSERT_EQ(processed.result.status, ActionStatus::succeeded) << processed.result.error.value_or("");
  };
  auto write = [](std::string id, std::string key, std::string extra = "") {
    return R"({"id":")" + id + R"(","type":"state_write","parameters":{"key":")" + key + R"(","value":1})" + extra +
           "}";
  };
  // An untrusted tool taints what it writes; here through declared effects.
  Step tainted_write;
  tainted_write.state_changes = {{"k", Json(1)}};
  block_on(runtime.set_executor(std::make_shared<ScriptedExecutor>(std::vector{tainted_write})));
  run(R"({"id":"u","tool":"web","expected_effects":{"k":1}})", "t1");

  EXPECT_EQ(block_on(ledger->tainted_keys("t1")), (taint::KeySet{"k"}));

  run(write("m", "m", R"(,"read_set":["k"])"), "t1");
  EXPECT_EQ(block_on(ledger->tainted_keys("t1")), (taint::KeySet{"k", "m"}));
  run(write("x", "x", R"(,"read_set":["k"])"), "t2");
  EXPECT_TRUE(block_on(ledger->tainted_keys("t2")).empty());
  run(write("c", "k"), "t1");
  EXPECT_EQ(block_on(ledger->tainted_keys("t1")), (taint::KeySet{"m"}));
}

// Sleeps end only when the test opens the latch; the clock then moves on by
// the time slept.
class GatedClock final : public halyn_core::MonotonicClock {
 public:
  time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  boost::asio::awaitable<void> sleep_for(std::chrono::nanoseconds duration) override {
    co_await latch.wait();
    std::lock_guard lock(mutex_);
    now_ += duration;
  }
  testing::Latch latch;

 private:
  mutable std::mutex mutex_;
  time_point now_{std::chrono::hours(1)};
};

// Drops the runtime and waits until every attempt it started has ended: the
// attempts share the executor slot, so the slot outlives them all.
void wait_for_attempts_to_end(std::unique_ptr<Runtime> runtime) {
  std::weak_ptr slot = runtime->services()->executor;
  runtime.reset();
  for (int i = 0; i < 60000 && !slot.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(slot.expired());
}

TEST(Retry, TimedOutAttemptIsAbandonedAndMakesNoLaterEffect) {
  Step held;
  held.hold = std::make_shared<testing::Latch>();
  held.state_changes = {{"k", Json(1)}};
  Step quick;
  quick.state_changes = {{"k", Json(2)}};
  auto host = std::make_shared<ScriptedExecutor>(std::vector{held, quick});
  auto runtime = std::make_unique<Runtime>(Runtime().with_executor(host));
  halyn_testing::ManualClock clock;
  runtime->services()->clock = &clock;
  auto state = runtime->services()->state;

  auto processed = block_on(execute_with_retry(*runtime,
      action_of(R"({"id":"a","tool":"t","timeout_ms":50,"failure_behavior":"retry","max_retries":1,"expected_effects":{"k":0}})"),
      std::nullopt, "p1", std::nullopt));
  EXPECT_EQ(processed.result.status, ActionStatus::succeeded);
  EXPECT_EQ(processed.retries, 1u);
  auto events = testing::events_of(*runtime);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[1].kind, "action_failed");
  EXPECT_EQ(events[1].data.at("error"), Json("action timed out after 50ms"));
  EXPECT_EQ(events[1].data.at("error_class"), Json("timeout"));
  EXPECT_EQ(clock.slept(), std::chrono::milliseconds(100));

  held.hold->open();
  wait_for_attempts_to_end(std::move(runtime));
  EXPECT_EQ(host->calls().size(), 2u);
  EXPECT_EQ(state->get("k"), Json(2));
  EXPECT_EQ(state->transition_count(), 1u);
}

// An attempt abandoned at its deadline runs on after `execute` has answered
// and its proposal is gone: it reads its own copy of the action.
TEST(Retry, AttemptAbandonedByExecuteOutlivesItsProposal) {
  Step held;
  held.hold = std::make_shared<testing::Latch>();
  held.state_changes = {{"k", Json(1)}};
  auto host = std::make_shared<ScriptedExecutor>(std::vector{held});
  auto runtime = std::make_unique<Runtime>(Runtime().with_executor(host));
  auto state = runtime->services()->state;
  block_on(runtime->register_tool("t"));
  {
    halyn_ir::ActionProposal proposal;
    proposal.id = "p1";
    proposal.actions.push_back(action_of(R"({"id":"a","tool":"t","timeout_ms":50,"expected_effects":{"k":0}})"));
    auto result = block_on(runtime->execute(std::move(proposal)));
    ASSERT_EQ(result.results.size(), 1u);
    EXPECT_EQ(result.results[0].status, ActionStatus::failed);
    EXPECT_EQ(result.results[0].error, "action timed out after 50ms");
  }

  held.hold->open();
  wait_for_attempts_to_end(std::move(runtime));
  ASSERT_EQ(host->calls().size(), 1u);
  EXPECT_EQ(host->calls()[0].action_id, "a");
  EXPECT_FALSE(state->get("k"));
}

TEST(Retry, TimedOutAttemptWaitingForATokenNeverRunsItsTool) {
  GatedClock clock;
  auto host = std::make_shared<ScriptedExecutor>();
  auto runtime = std::make_unique<Runtime>(Runtime().with_executor(host));
  runtime->services()->rate_limiter = std::make_shared<rate_limit::RateLimiter>(clock);
  block_on(runtime->services()->rate_limiter->set_limit("t", rate_limit::RateLimit{1, 3600.0}));
  ASSERT_TRUE(block_on(runtime->services()->rate_limiter->acquire("t")));

  auto processed = block_on(execute_with_retry(*runtime, action_of(R"({"id":"a","tool":"t","timeout_ms":50})"),
                                                        std::nullopt, "p1", std::nullopt));
  EXPECT_EQ(processed.result.error, "action timed out after 50ms");

  clock.latch.open();
  wait_for_attempts_to_end(std::move(runtime));
  EXPECT_TRUE(host->calls().empty());
}

}  // namespace
}  // namespace halyn_engine::executor
