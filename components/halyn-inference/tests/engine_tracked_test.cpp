#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include "halyn/core/runtime.hpp"

#include "engine_world.hpp"
#include "halyn/core/channel.hpp"
#include "halyn/core/first_of.hpp"
#include "halyn/inference/offload/controlled_termination.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "engine/engine_services.hpp"
#include "run_awaitable.hpp"
#include "scripted_inference_runner.hpp"

namespace engine_tracked_test {

using engine_world::World;
using halyn_inference::GenerateOutcome;
using halyn_inference::InferenceEngine;
using halyn_inference::InferenceError;
using halyn_inference::InferenceResult;
using halyn_inference::tasks::generate::GenerateRequest;
using halyn_inference::tasks::generate::ThinkingMode;
using registry_rows::row;

// One scripted pass of the pipeline; it may look at the engine it runs in.
using Step = std::function<boost::asio::awaitable<GenerateOutcome>(InferenceEngine&, GenerateRequest)>;

// The passes a case expects, in order, and the requests they were given.
struct Script {
  std::mutex lock;
  std::deque<Step> steps;
  std::vector<GenerateRequest> seen;

  halyn_inference::GenerateInner inner() {
    return [this](InferenceEngine& engine, GenerateRequest request, const halyn_inference::catalog_identity::CatalogSnapshot&,
                  const halyn_inference::adaptive_router::ExclusionObserver&,
                  const halyn_inference::remote::RetryObserver&) -> boost::asio::awaitable<GenerateOutcome> {
      Step step;
      {
        std::lock_guard hold(lock);
        seen.push_back(request);
        if (steps.empty()) co_return std::unexpected(InferenceError::inference_failed("no pass scripted"));
        step = std::move(steps.front());
        steps.pop_front();
      }
      co_return co_await step(engine, std::move(request));
    };
  }
};

InferenceResult text_result(std::string text, std::optional<std::string> stop = std::nullopt) {
  InferenceResult result;
  result.text = std::move(text);
  result.stop_reason = std::move(stop);
  return result;
}

Step answer(GenerateOutcome outcome) {
  return [outcome](InferenceEngine&, GenerateRequest) -> boost::asio::awaitable<GenerateOutcome> { co_return outcome; };
}

GenerateRequest with_thinking(ThinkingMode mode) {
  GenerateRequest request;
  request.prompt = "think";
  request.params.thinking = mode;
  return request;
}

struct TrackedFixture {
  World world;
  Script script;
  std::shared_ptr<InferenceEngine> engine;

  TrackedFixture() {
    engine = world.engine({row("m", "m", registry_rows::kRemote)},
                          [this](halyn_inference::InferenceEngineBuilder& b) { b.generate_inner(script.inner()); });
  }

  GenerateOutcome run(GenerateRequest request) {
    return inference_tests::run_awaitable(engine->generate_tracked(std::move(request)));
  }
};

TEST(TrackedThinkingRetry, OnlyAnAutomaticModeRetriesAnEmptyPassOnceWithThinkingOff) {
  struct Case {
    const char* name;
    ThinkingMode mode;
    InferenceResult first;
    std::optional<GenerateOutcome> second;  // none: no retry expected
    std::string text;
    std::optional<std::string> stop;
  };
  InferenceResult tool_only;
  tool_only.tool_calls.push_back(halyn_inference_types::ToolCall{std::nullopt, "lookup", {}});
  const std::vector<Case> cases = {
      {"recovered", ThinkingMode::automatic, text_result("  \n"), text_result("answer", "stop"), "answer",
       "thinking_recovered"},
      {"blank again", ThinkingMode::automatic, text_result(""), text_result(" \t "), "", "thinking_truncated"},
      {"provider error", ThinkingMode::automatic, text_result("", "end_turn"),
       std::unexpected(InferenceError::transient_remote(503, "busy")), "", "thinking_truncated"},
      {"thinking on", ThinkingMode::on, text_result("", "end_turn"), std::nullopt, "", "end_turn"},
      {"thinking off", ThinkingMode::off, text_result(""), std::nullopt, "", std::nullopt},
      {"tool call only", ThinkingMode::automatic, tool_only, std::nullopt, "", std::nullopt},
      {"text", ThinkingMode::automatic, text_result("fine", "stop"), std::nullopt, "fine", "stop"},
  };
  for (const Case& c : cases) {
    TrackedFixture f;
    f.script.steps.push_back(answer(c.first));
    if (c.second) f.script.steps.push_back(answer(*c.second));
    auto outcome = f.run(with_thinking(c.mode));
    ASSERT_TRUE(outcome.has_value()) << c.name << ": " << outcome.error().message;
    EXPECT_EQ(outcome->text, c.text) << c.name;
    EXPECT_EQ(outcome->stop_reason, c.stop) << c.name;
    ASSERT_EQ(f.script.seen.size(), c.second ? 2U : 1U) << c.name;
    EXPECT_EQ(f.script.seen.front().params.thinking, c.mode) << c.name;
    if (c.second) {
      EXPECT_EQ(f.script.seen.back().params.thinking, ThinkingMode::off) << c.name;
    }
  }
}

TEST(TrackedThinkingRetry, ErrorsOfTheFirstPassAndATerminatedRetryAreReturned) {
  {
    TrackedFixture f;
    f.script.steps.push_back(answer(std::unexpected(InferenceError::model_not_found("x"))));
    auto outcome = f.run(with_thinking(ThinkingMode::automatic));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message, "model not found: x");
    EXPECT_EQ(f.script.seen.size(), 1U);
  }
  {
    TrackedFixture f;
    f.script.steps.push_back(answer(text_result("")));
    f.script.steps.push_back(answer(std::unexpected(InferenceError::controlled_termination())));
    auto outcome = f.run(with_thinking(ThinkingMode::automatic));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, halyn_inference::InferenceErrc::controlled_termination);
  }
}

TEST(TrackedDecodeCeiling, AnEmptyPassCutByTheCeilingFailsWithTheCeilingInForce) {
  struct Case {
    std::optional<std::string> env;
    std::string seconds;
  };
  for (const Case& c : {Case{std::nullopt, "300"}, Case{"0", "0"}, Case{"45", "45"}}) {
    halyn_testing::ScopedEnv env("HALYN_LOCAL_DECODE_TIMEOUT_SECS", c.env);
    TrackedFixture f;
    f.script.steps.push_back(answer(text_result("", "local_decode_timeout")));
    auto outcome = f.run(with_thinking(ThinkingMode::automatic));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message,
              "inference failed: local generation hit its " + c.seconds +
                  "s wall-clock ceiling before producing any output. The `local prefill starting` / `local decode "
                  "in progress` log lines show where the time went — a large prompt can spend most of it on "
                  "prefill. Try a smaller model, shorten the prompt, check for another process contending for the "
                  "GPU, or raise the ceiling with HALYN_LOCAL_DECODE_TIMEOUT_SECS (0 disables it).");
    EXPECT_EQ(f.script.seen.size(), 1U) << "no thinking retry after the ceiling";
  }
}

TEST(TrackedTermination, ATerminatedThreadRunsNoPass) {
  TrackedFixture f;
  auto flag = std::make_shared<std::atomic<bool>>(true);
  halyn_inference::offload::TerminationFlagScope scope(flag);
  auto outcome = f.run(with_thinking(ThinkingMode::automatic));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message, "controlled inference termination confirmed");
  EXPECT_TRUE(f.script.seen.empty());
}

// Whether the registry in force in `engine` still holds `id`.
bool sees(const InferenceEngine& engine, const char* id) { return engine.unified_registry()->get(id) != nullptr; }

TEST(TrackedRegistryPin, ACallKeepsTheRegistryItStartedWith) {
  TrackedFixture f;
  auto swapped = f.world.registry_of({row("later", "later", registry_rows::kRemote)});
  std::vector<bool> saw_original;
  f.script.steps.push_back([&](InferenceEngine& engine, GenerateRequest) -> boost::asio::awaitable<GenerateOutcome> {
    engine.replace_registry(swapped);
    saw_original.push_back(sees(engine, "m"));
    // A nested generation of the same engine shares the outer pin.
    auto nested = co_await engine.generate_tracked(with_thinking(ThinkingMode::off));
    saw_original.push_back(sees(engine, "m"));
    co_return nested;
  });
  f.script.steps.push_back([&](InferenceEngine& engine, GenerateRequest) -> boost::asio::awaitable<GenerateOutcome> {
    saw_original.push_back(sees(engine, "m"));
    co_return text_result("inner");
  });
  auto outcome = f.run(with_thinking(ThinkingMode::off));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(saw_original, (std::vector<bool>{true, true, true}));
  EXPECT_FALSE(sees(*f.engine, "m")) << "outside the call the new registry is in force";
  EXPECT_TRUE(sees(*f.engine, "later"));
}

TEST(TrackedRegistryPin, AnotherEnginePinsItsOwnAndTheOuterPinComesBack) {
  TrackedFixture outer;
  TrackedFixture other;
  other.engine->replace_registry(other.world.registry_of({row("other-row", "o", registry_rows::kRemote)}));
  std::vector<bool> seen;
  other.script.steps.push_back([&](InferenceEngine& engine, GenerateRequest) -> boost::asio::awaitable<GenerateOutcome> {
    seen.push_back(sees(engine, "other-row"));
    // One slot per task: the inner pin hides the outer engine's until it ends.
    seen.push_back(sees(*outer.engine, "m"));
    co_return text_result("other");
  });
  outer.script.steps.push_back([&](InferenceEngine& engine, GenerateRequest) -> boost::asio::awaitable<GenerateOutcome> {
    engine.replace_registry(outer.world.registry_of({}));
    auto inner = co_await other.engine->generate_tracked(with_thinking(ThinkingMode::off));
    seen.push_back(sees(engine, "m"));
    co_return inner;
  });
  auto outcome = outer.run(with_thinking(ThinkingMode::off));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(outcome->text, "other");
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
}

TEST(TrackedRegistryPin, ConcurrentCallsEachKeepTheirOwnRegistry) {
  constexpr int kCalls = 64;
  ASSERT_TRUE(halyn_core::start_runtime());
  World world;
  std::atomic<int> kept{0};
  auto swap_and_check = [&](InferenceEngine& engine, GenerateRequest request) -> boost::asio::awaitable<GenerateOutcome> {
    const auto started_with = engine.unified_registry();
    engine.replace_registry(world.registry_of({row(request.prompt, "fresh", registry_rows::kRemote)}));
    for (int round = 0; round < 3; ++round) {
      co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    }
    if (engine.unified_registry() == started_with) kept.fetch_add(1);
    co_return text_result(request.prompt);
  };
  auto engine = world.engine({row("m", "m", registry_rows::kRemote)}, [&](halyn_inference::InferenceEngineBuilder& b) {
    b.generate_inner([&](InferenceEngine& e, GenerateRequest request, const auto&, const auto&, const auto&) {
      return swap_and_check(e, std::move(request));
    });
  });
  auto executor = halyn_core::runtime().executor();
  std::vector<std::future<GenerateOutcome>> calls;
  for (int i = 0; i < kCalls; ++i) {
    GenerateRequest request = with_thinking(ThinkingMode::off);
    request.prompt = "call-" + std::to_string(i);
    calls.push_back(boost::asio::co_spawn(executor, engine->generate_tracked(std::move(request)), boost::asio::use_future));
  }
  for (int i = 0; i < kCalls; ++i) {
    auto outcome = calls[static_cast<std::size_t>(i)].get();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(outcome->text, "call-" + std::to_string(i));
  }
  EXPECT_EQ(kept.load(), kCalls);
}

// The tracked layer over the real pipeline, with a host runner that answers
// at once; the runner slot is process-wide, so each case clears it.
struct EndToEnd {
  World world;
  std::shared_ptr<InferenceEngine> engine =
      world.engine({row("host", "host", engine_world::kDelegated)});

  explicit EndToEnd(std::shared_ptr<halyn_inference::host_runner::InferenceRunner> runner) {
    halyn_inference::host_runner::register_inference_runner(std::move(runner));
  }
  ~EndToEnd() { halyn_inference::host_runner::clear_inference_runner(); }
  EndToEnd(const EndToEnd&) = delete;
  EndToEnd& operator=(const EndToEnd&) = delete;

  halyn_inference::outcome::ModelProfile profile() const {
    auto tracker = engine->services().outcomes->try_read();
    EXPECT_TRUE(tracker.has_value());
    auto it = (*tracker)->profiles().find("host");
    return it == (*tracker)->profiles().end() ? halyn_inference::outcome::ModelProfile{} : it->second;
  }
};

GenerateRequest for_host(ThinkingMode mode) {
  GenerateRequest request = with_thinking(mode);
  request.model = "host";
  return request;
}

TEST(TrackedEndToEnd, AnEmptyHostReplyIsRetriedOnceThroughThePipeline) {
  auto runner = std::make_shared<inference_tests::ScriptedInferenceRunner>(
      std::vector<halyn_inference::stream::StreamEvent>{}, halyn_inference::host_runner::RunnerResult{" ", {}});
  EndToEnd e2e(runner);
  auto outcome = inference_tests::run_awaitable(e2e.engine->generate_tracked(for_host(ThinkingMode::automatic)));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(outcome->stop_reason, "thinking_truncated");
  EXPECT_EQ(runner->prompts().size(), 2U);
  EXPECT_EQ(e2e.profile().total_calls, 2U);
}

TEST(TrackedEndToEnd, ConcurrentCallsAllSucceedAndAreEachRecordedOnce) {
  constexpr int kCalls = 64;
  ASSERT_TRUE(halyn_core::start_runtime());
  EndToEnd e2e(std::make_shared<inference_tests::ScriptedInferenceRunner>(
      std::vector<halyn_inference::stream::StreamEvent>{halyn_inference::stream::StreamEvent::TextDelta{"hi"}},
      halyn_inference::host_runner::RunnerResult{"", {}}));
  auto executor = halyn_core::runtime().executor();
  std::vector<std::future<GenerateOutcome>> calls;
  for (int i = 0; i < kCalls; ++i) {
    calls.push_back(boost::asio::co_spawn(executor, e2e.engine->generate_tracked(for_host(ThinkingMode::automatic)),
                                          boost::asio::use_future));
  }
  for (auto& call : calls) {
    auto outcome = call.get();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(outcome->text, "hi");
  }
  auto profile = e2e.profile();
  EXPECT_EQ(profile.total_calls, static_cast<std::uint64_t>(kCalls));
  EXPECT_EQ(profile.success_count, static_cast<std::uint64_t>(kCalls));
}

// A host runner that reports when it starts, then waits for ever, and
// reports when that wait is cancelled.
class WaitingRunner final : public halyn_inference::host_runner::InferenceRunner {
 public:
  explicit WaitingRunner(halyn_core::Sender<std::string> reports) : reports_(std::move(reports)) {}

  boost::asio::awaitable<halyn_core::Result<halyn_inference::host_runner::RunnerResult, halyn_inference::host_runner::RunnerError>>
  generate(GenerateRequest, halyn_inference::host_runner::EventEmitter) override {
    auto [keep_open, never] = halyn_core::make_channel<int>();
    reports_.send("started");
    try {
      co_await never.receive();
    } catch (const boost::system::system_error& e) {
      reports_.send(e.code() == boost::asio::error::operation_aborted ? "cancelled" : "other error");
      throw;
    }
    co_return halyn_inference::host_runner::RunnerResult{"unexpected", {}};
  }

 private:
  halyn_core::Sender<std::string> reports_;
};

TEST(TrackedEndToEnd, ADroppedCallCancelsTheHostRunnersTask) {
  auto [report_sender, reports] = halyn_core::make_channel<std::string>();
  EndToEnd e2e(std::make_shared<WaitingRunner>(report_sender));
  auto next_report = [&reports]() -> boost::asio::awaitable<std::string> {
    co_return (co_await reports.receive()).value_or("closed");
  };
  auto [winner, after] = inference_tests::run_awaitable(
      [&]() -> boost::asio::awaitable<std::pair<std::size_t, std::string>> {
        auto raced = co_await halyn_core::first_of(e2e.engine->generate_tracked(for_host(ThinkingMode::off)),
                                                   next_report());
        std::string report = std::get_if<1>(&raced) != nullptr ? std::get<1>(raced) : "";
        co_return std::pair<std::size_t, std::string>(raced.index(), report + "," + co_await next_report());
      }());
  EXPECT_EQ(winner, 1U);
  EXPECT_EQ(after, "started,cancelled");
}

}  // namespace engine_tracked_test
