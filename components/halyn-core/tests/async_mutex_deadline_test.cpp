// `AsyncMutex::lock_until`: a waiter that gives up leaves the queue without
// disturbing the others, and a release that meets a deadline hands the mutex
// to exactly one side. Deadlines here are already past when the wait starts,
// so each timer is due at once and the order of events is set by what the
// test runs, never by the clock.
#include "halyn/core/async_mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

namespace async_mutex_deadline_test {

namespace asio = boost::asio;
using halyn_core::AsyncMutex;
using Clock = std::chrono::steady_clock;

Clock::time_point past() { return Clock::now() - std::chrono::seconds(1); }
Clock::time_point far_future() { return Clock::now() + std::chrono::hours(24); }

TEST(AsyncMutexDeadline, AFreeMutexIsTakenEvenPastTheDeadline) {
  asio::io_context context;
  AsyncMutex mutex;
  std::optional<std::optional<AsyncMutex::Guard>> got;
  asio::co_spawn(context, [&]() -> asio::awaitable<void> { got.emplace(co_await mutex.lock_until(past())); },
                 asio::detached);
  context.run();
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->has_value());
  EXPECT_FALSE(mutex.try_lock_guard().has_value());
}

TEST(AsyncMutexDeadline, AWaiterThatGivesUpLeavesTheOthersInOrder) {
  asio::io_context context;
  AsyncMutex mutex;
  std::optional<AsyncMutex::Guard> holder = mutex.try_lock_guard();
  ASSERT_TRUE(holder.has_value());

  std::vector<char> order;
  bool middle_done = false;
  bool middle_got_guard = true;
  auto waiter = [&](char name) -> asio::awaitable<void> {
    std::optional<AsyncMutex::Guard> guard = co_await mutex.lock_until(far_future());
    if (guard) order.push_back(name);
  };
  asio::co_spawn(context, waiter('a'), asio::detached);
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        std::optional<AsyncMutex::Guard> guard = co_await mutex.lock_until(past());
        middle_got_guard = guard.has_value();
        middle_done = true;
      },
      asio::detached);
  asio::co_spawn(context, waiter('c'), asio::detached);
  // The middle waiter's timer is due: it gives up while the mutex is still held.
  while (!middle_done) context.run_one();
  EXPECT_FALSE(middle_got_guard);
  EXPECT_TRUE(order.empty());

  holder.reset();
  context.run();
  EXPECT_EQ(order, (std::vector<char>{'a', 'c'}));
  EXPECT_TRUE(mutex.try_lock_guard().has_value());
}

// Both orders of the two events the deadline races: the holder letting go
// first (the waiter owns the mutex, its late timer changes nothing) and the
// timer first (the waiter has nothing, the mutex ends up free).
TEST(AsyncMutexDeadline, AReleaseMeetingTheDeadlineServesExactlyOneSide) {
  for (const bool release_first : {true, false}) {
    asio::io_context context;
    AsyncMutex mutex;
    std::optional<AsyncMutex::Guard> holder = mutex.try_lock_guard();
    std::optional<std::optional<AsyncMutex::Guard>> got;
    bool asked = false;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
          asked = true;
          got.emplace(co_await mutex.lock_until(past()));
        },
        asio::detached);
    // The handler that sets `asked` also queues the waiter and arms its
    // timer, which is due but has not run yet.
    while (!asked) context.poll_one();
    ASSERT_FALSE(got.has_value());
    if (release_first) {
      holder.reset();
      context.run();
      ASSERT_TRUE(got.has_value());
      EXPECT_TRUE(got->has_value()) << "the guard was handed over before the timer ran";
      EXPECT_FALSE(mutex.try_lock_guard().has_value());
      got.reset();
    } else {
      while (!got.has_value()) context.run_one();
      EXPECT_FALSE(got->has_value());
      holder.reset();
      context.run();
    }
    EXPECT_TRUE(mutex.try_lock_guard().has_value()) << "release_first=" << release_first;
  }
}

// The same race on a pool of threads, many times: whoever wins, the mutex is
// never lost (it is free once everyone is done) and never shared.
TEST(AsyncMutexDeadline, RacingReleasesNeverLoseTheMutex) {
  asio::thread_pool pool(4);
  AsyncMutex mutex;
  constexpr int kRounds = 200;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> done{0};
  for (int i = 0; i < kRounds; ++i) {
    asio::co_spawn(
        pool,
        [&, i]() -> asio::awaitable<void> {
          const auto deadline = i % 2 == 0 ? past() : far_future();
          std::optional<AsyncMutex::Guard> guard = co_await mutex.lock_until(deadline);
          if (guard) {
            if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
            inside.fetch_sub(1);
          }
          done.fetch_add(1);
        },
        asio::detached);
  }
  pool.join();
  EXPECT_EQ(done.load(), kRounds);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_TRUE(mutex.try_lock_guard().has_value());
}

}  // namespace async_mutex_deadline_test
