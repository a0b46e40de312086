#include "halyn/inference/host_runner/runner.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "halyn/core/runtime.hpp"
#include "scripted_inference_runner.hpp"

namespace runner_slot_test {

using halyn_inference::host_runner::RunnerErrc;
using halyn_inference::host_runner::RunnerResult;
using halyn_inference::stream::StreamEvent;
using inference_tests::ScriptedInferenceRunner;

std::shared_ptr<ScriptedInferenceRunner> runner_answering(std::string text) {
  return std::make_shared<ScriptedInferenceRunner>(std::vector<StreamEvent>{},
                                                   RunnerResult{std::move(text), {}});
}

// Leaves the process-wide slot empty whatever the test did.
struct EmptySlotAfter {
  ~EmptySlotAfter() { halyn_inference::host_runner::clear_inference_runner(); }
};

TEST(InferenceRunnerSlot, RegisterReplaceAndClear) {
  EmptySlotAfter cleanup;
  EXPECT_EQ(halyn_inference::host_runner::current_inference_runner(), nullptr);
  auto first = runner_answering("first");
  auto second = runner_answering("second");
  std::weak_ptr<ScriptedInferenceRunner> first_alive = first;

  halyn_inference::host_runner::register_inference_runner(first);
  EXPECT_EQ(halyn_inference::host_runner::current_inference_runner(), first);
  auto held = halyn_inference::host_runner::current_inference_runner();
  first.reset();
  halyn_inference::host_runner::register_inference_runner(second);
  EXPECT_EQ(halyn_inference::host_runner::current_inference_runner(), second);
  EXPECT_FALSE(first_alive.expired()) << "a caller's runner went away while it held it";
  held.reset();
  EXPECT_TRUE(first_alive.expired()) << "the slot kept a replaced runner";

  halyn_inference::host_runner::clear_inference_runner();
  EXPECT_EQ(halyn_inference::host_runner::current_inference_runner(), nullptr);
}

struct DelegatedRun {
  std::vector<StreamEvent> events;
  ScriptedInferenceRunner::Answer answer;
};

// The engine's side of a delegated run: the events until the channel ends,
// then the runner's answer.
boost::asio::awaitable<DelegatedRun> run_through_the_slot() {
  auto runner = halyn_inference::host_runner::current_inference_runner();
  auto channel = halyn_inference::host_runner::make_event_channel();
  halyn_inference::tasks::generate::GenerateRequest request;
  request.prompt = "hello";
  auto answer = co_await runner->generate(std::move(request), std::move(channel.emitter));
  DelegatedRun run{{}, std::move(answer)};
  while (auto event = co_await channel.events.receive()) run.events.push_back(std::move(*event));
  co_return run;
}

TEST(InferenceRunnerSlot, ARunStreamsItsEventsThenAnswers) {
  EmptySlotAfter cleanup;
  const std::vector<StreamEvent> streamed = {StreamEvent::TextDelta{"hel"}, StreamEvent::TextDelta{"lo"}};
  auto runner = std::make_shared<ScriptedInferenceRunner>(streamed, RunnerResult{"hello", {}});
  halyn_inference::host_runner::register_inference_runner(runner);

  const DelegatedRun run = halyn_core::block_on(run_through_the_slot());
  EXPECT_EQ(run.events, streamed);
  ASSERT_TRUE(run.answer.has_value());
  EXPECT_EQ(run.answer->text, "hello");
  EXPECT_EQ(runner->prompts(), (std::vector<std::string>{"hello"}));
}

TEST(InferenceRunnerSlot, TheEventChannelHoldsSixtyFourEvents) {
  auto channel = halyn_inference::host_runner::make_event_channel();
  for (std::size_t i = 0; i < halyn_inference::host_runner::kEventChannelCapacity; ++i) {
    ASSERT_EQ(channel.emitter.try_emit(StreamEvent::TextDelta{"x"}), halyn_core::TrySendOutcome::sent) << i;
  }
  EXPECT_EQ(channel.emitter.try_emit(StreamEvent::TextDelta{"x"}), halyn_core::TrySendOutcome::full);
  EXPECT_EQ(halyn_inference::host_runner::kEventChannelCapacity, 64u);
  channel.events.close();
  EXPECT_EQ(channel.emitter.try_emit(StreamEvent::TextDelta{"x"}), halyn_core::TrySendOutcome::closed);
}

TEST(RunnerError, DisplaysAndClassesItsKinds) {
  struct Case {
    RunnerErrc kind;
    const char* detail;
    const char* message;
    halyn_core::FailureClass failure_class;
  };
  const Case cases[] = {
      {RunnerErrc::declined, "not my model", "runner declined: not my model", halyn_core::FailureClass::unavailable},
      {RunnerErrc::failed, "host crashed", "runner failed: host crashed", halyn_core::FailureClass::internal},
  };
  for (const auto& c : cases) {
    const auto error = halyn_core::make_error(c.kind, c.detail);
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.failure_class(), c.failure_class);
  }
}

}  // namespace runner_slot_test
