// The for-each buffer's bound and order, shown on bodies that wait at a
// gate the test opens once as many have started as the bound allows.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "engine/ordered_buffer.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/testing/scripted_tool_executor.hpp"

namespace ordered_buffer_test {

using halyn_testing::Gate;

// Counts bodies under way and keeps the peak; a test thread waits for a
// number of starts.
struct Bodies {
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  int running = 0;
  int peak = 0;
  Gate gate;

  void wait_for_started(int n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return started >= n; });
  }

  // Body i waits at the gate, then answers i * 10.
  boost::asio::awaitable<int> body(int i) {
    {
      std::lock_guard lock(mutex);
      ++started;
      peak = std::max(peak, ++running);
    }
    changed.notify_all();
    co_await gate.wait();
    std::lock_guard lock(mutex);
    --running;
    co_return i * 10;
  }
};

TEST(OrderedBuffer, KeepsAtMostTheLimitUnfinishedAndAnswersInOrder) {
  struct Case {
    std::size_t limit;
    int peak;
  };
  for (const Case& c : {Case{3, 3}, Case{1, 1}, Case{0, 1}, Case{16, 5}}) {
    SCOPED_TRACE(c.limit);
    Bodies bodies;
    auto make = [&](std::size_t i) { return bodies.body(static_cast<int>(i)); };
    halyn_core::CancelToken cancel;
    auto future = boost::asio::co_spawn(
        halyn_core::runtime().executor(),
        [&]() -> boost::asio::awaitable<std::vector<std::optional<int>>> {
          co_return co_await halyn_workflow::detail::run_ordered<int>(5, c.limit, make, cancel);
        },
        boost::asio::use_future);
    bodies.wait_for_started(c.peak);
    {
      // None has ended, so no further one may have started.
      std::lock_guard lock(bodies.mutex);
      EXPECT_EQ(bodies.started, c.peak);
    }
    bodies.gate.open();
    auto answers = future.get();
    EXPECT_EQ(bodies.peak, c.peak);
    ASSERT_EQ(answers.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(answers[i], i * 10);
  }
}

TEST(OrderedBuffer, StartsNothingMoreOnceCancelled) {
  Bodies bodies;
  halyn_core::CancelToken cancel;
  auto make = [&](std::size_t i) { return bodies.body(static_cast<int>(i)); };
  auto future = boost::asio::co_spawn(
      halyn_core::runtime().executor(),
      [&]() -> boost::asio::awaitable<std::vector<std::optional<int>>> {
        co_return co_await halyn_workflow::detail::run_ordered<int>(5, 2, make, cancel);
      },
      boost::asio::use_future);
  bodies.wait_for_started(2);
  cancel.cancel();
  bodies.gate.open();
  auto answers = future.get();
  EXPECT_EQ(bodies.started, 2);
  EXPECT_EQ(answers[0], 0);
  EXPECT_EQ(answers[1], 10);
  EXPECT_FALSE(answers[2]);
}

}  // namespace ordered_buffer_test
