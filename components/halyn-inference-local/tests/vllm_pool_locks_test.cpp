// The pool's shared pieces: allocation ids, the per-model dispatch lock and
// the wait for a pending teardown, on a hand-moved clock.
#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "halyn/inference/admission/resource_policy.hpp"
#include "halyn/inference/vllm_pool/server_pool.hpp"
#include "halyn/testing/manual_clock.hpp"
#include "recording_admission.hpp"
#include "run_awaitable.hpp"

namespace vllm_pool_locks_test {

using namespace std::chrono_literals;
using halyn_inference::vllm_pool::ModelDispatchLock;
using halyn_inference::vllm_pool::ModelDispatchLocks;

TEST(AllocationIds, NameTheHolderAndTheModel) {
  EXPECT_EQ(halyn_inference::resource_policy::worker_process_allocation_id("qwen/a:4bit"), "worker:qwen/a:4bit");
  EXPECT_EQ(halyn_inference::vllm_pool::vllm_process_allocation_id("vllm-mlx/qwen3:4bit"),
            "vllm-mlx:vllm-mlx/qwen3:4bit");
}

TEST(DispatchLocks, OneModelWaitsForItsHolderAndAnotherDoesNot) {
  boost::asio::io_context context;
  ModelDispatchLocks locks;
  std::optional<ModelDispatchLock> held;
  // poll() runs what is ready and stops the context once it runs dry, so
  // each step restarts it.
  bool same_model = false;
  bool other_model = false;
  boost::asio::co_spawn(context, [&]() -> boost::asio::awaitable<void> { held.emplace(co_await locks.lock("m")); },
                        boost::asio::detached);
  context.poll();
  ASSERT_TRUE(held.has_value());
  boost::asio::co_spawn(
      context,
      [&]() -> boost::asio::awaitable<void> {
        auto lock = co_await locks.lock("m");
        same_model = true;
      },
      boost::asio::detached);
  boost::asio::co_spawn(
      context,
      [&]() -> boost::asio::awaitable<void> {
        auto lock = co_await locks.lock("n");
        other_model = true;
      },
      boost::asio::detached);
  context.restart();
  context.poll();
  EXPECT_TRUE(other_model);
  EXPECT_FALSE(same_model);
  held.reset();
  context.restart();
  context.poll();
  EXPECT_TRUE(same_model);
}

struct TeardownCase {
  const char* name;
  std::optional<std::chrono::milliseconds> clears_after;  // none: never
  bool proceeds;
};

class TeardownWait : public testing::TestWithParam<TeardownCase> {};

TEST_P(TeardownWait, PollsUntilClearedOrFiveSeconds) {
  const TeardownCase& c = GetParam();
  halyn_testing::ManualClock clock;
  inference_tests::RecordingAdmission admission;
  const auto start = clock.now();
  admission.set_teardown_pending([&](std::string_view model) {
    return model == "m" && (!c.clears_after || clock.now() - start < *c.clears_after);
  });
  auto waited = inference_tests::run_awaitable(halyn_inference::vllm_pool::wait_for_teardown_of(admission, clock, "m"));
  if (c.proceeds) {
    EXPECT_TRUE(waited.has_value());
    EXPECT_LT(clock.slept(), 5s);
  } else {
    ASSERT_FALSE(waited.has_value());
    EXPECT_EQ(waited.error().message,
              "inference failed: timed out waiting for supervised vllm-mlx process-group teardown for m");
    EXPECT_GE(clock.slept(), 5s);
    EXPECT_LT(clock.slept(), 5s + 20ms);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TeardownWait,
                         testing::Values(TeardownCase{"NothingPending", 0ms, true},
                                         TeardownCase{"ClearsAfterThreeSeconds", 3000ms, true},
                                         TeardownCase{"NeverClears", std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace vllm_pool_locks_test
