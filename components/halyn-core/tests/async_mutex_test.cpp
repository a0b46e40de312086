#include "halyn/core/async_mutex.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "halyn/core/runtime.hpp"

namespace asio = boost::asio;
using halyn_core::AsyncMutex;

namespace {

// Gives the other coroutines of a one-thread context a turn.
asio::awaitable<void> yield_turn() {
  auto executor = co_await asio::this_coro::executor;
  co_await asio::post(executor, asio::use_awaitable);
}

}  // namespace

// One thread drives the context, so the coroutines ask in the order they were
// spawned; none of them may overtake an earlier one.
TEST(AsyncMutex, WaitersResumeInArrivalOrder) {
  asio::io_context context;
  AsyncMutex mutex;
  std::vector<int> order;
  std::optional<AsyncMutex::Guard> first;

  asio::co_spawn(
      context, [&]() -> asio::awaitable<void> { first.emplace(co_await mutex.lock()); }, asio::detached);
  context.run();
  context.restart();
  ASSERT_TRUE(first.has_value());

  for (int i = 0; i < 8; ++i) {
    asio::co_spawn(
        context,
        [&, i]() -> asio::awaitable<void> {
          auto guard = co_await mutex.lock();
          order.push_back(i);
          co_await yield_turn();
        },
        asio::detached);
  }
  // Every waiter is queued before the holder lets go.
  context.poll();
  EXPECT_TRUE(order.empty());
  first.reset();
  context.run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(AsyncMutex, TheGuardIsHeldAcrossWaits) {
  asio::io_context context;
  AsyncMutex mutex;
  std::vector<std::string> events;

  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        auto guard = co_await mutex.lock();
        for (int i = 0; i < 3; ++i) {
          events.push_back("holder waits");
          co_await yield_turn();
        }
        events.push_back("holder done");
      },
      asio::detached);
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        auto guard = co_await mutex.lock();
        events.push_back("second");
      },
      asio::detached);
  context.run();
  EXPECT_EQ(events, (std::vector<std::string>{"holder waits", "holder waits", "holder waits", "holder done",
                                              "second"}));
}

// Coroutines on the runtime's workers and plain threads entering it contend
// for one mutex; the counter it guards is never touched by two at once.
TEST(AsyncMutex, ExcludesAcrossRuntimeWorkers) {
  AsyncMutex mutex;
  int counter = 0;
  constexpr int kThreads = 6;
  constexpr int kRounds = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      halyn_core::block_on([&]() -> asio::awaitable<void> {
        for (int i = 0; i < kRounds; ++i) {
          auto guard = co_await mutex.lock();
          const int seen = counter;
          co_await yield_turn();
          counter = seen + 1;
        }
      }());
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, kThreads * kRounds);
}
