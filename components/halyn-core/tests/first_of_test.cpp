// Races through first_of, and the waits of halyn-core that a lost race
// cancels.
#include "halyn/core/first_of.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "halyn/core/async_mutex.hpp"
#include "halyn/core/async_rw_lock.hpp"
#include "halyn/core/channel.hpp"
#include "halyn/core/runtime.hpp"

namespace asio = boost::asio;

namespace first_of_test {

// Far beyond any round on a loaded machine; a round that reaches it is hung.
constexpr auto kPatience = std::chrono::seconds(60);

// Runs `rounds` on a thread of its own and answers the first round that did
// not end within the patience (none when all did), so that a lost wake-up
// fails the test instead of hanging it. A hung thread is left behind.
std::optional<std::size_t> first_hung_round(std::size_t count, std::function<void(std::size_t)> round) {
  auto done = std::make_shared<std::vector<std::promise<void>>>(count);
  std::vector<std::future<void>> ended;
  for (auto& promise : *done) ended.push_back(promise.get_future());
  std::thread([done, count, round = std::move(round)] {
    for (std::size_t i = 0; i < count; ++i) {
      round(i);
      (*done)[i].set_value();
    }
  }).detach();
  for (std::size_t i = 0; i < count; ++i) {
    if (ended[i].wait_for(kPatience) != std::future_status::ready) return i;
  }
  return std::nullopt;
}

// A call served on the blocking pool whose caller the serving thread resumes
// itself, as a queue of Python calls does: what the caller does next starts
// off the workers.
asio::awaitable<int> served_and_resumed_on_the_pool() {
  return halyn_core::detail::run_posted(
      [] { return 1; }, [](std::move_only_function<void()> job) { halyn_core::detail::post_blocking(std::move(job)); },
      [](const asio::any_io_executor& target, std::move_only_function<void()> continuation) {
        if (!halyn_core::detail::run_as_worker(continuation)) asio::post(target, std::move(continuation));
      });
}

// An attempt against its deadline, as the executor's retry loop runs it: the
// attempt as a task of its own that reports on a channel, the wait for its
// report raced against the timer.
asio::awaitable<std::size_t> attempt_against(std::chrono::milliseconds deadline) {
  auto executor = co_await asio::this_coro::executor;
  using Report = asio::experimental::concurrent_channel<void(boost::system::error_code, int)>;
  auto report = std::make_shared<Report>(executor, 1);
  asio::co_spawn(
      executor,
      [report]() -> asio::awaitable<void> {
        report->try_send(boost::system::error_code{}, 2);
        co_return;
      },
      asio::detached);
  asio::steady_timer timer(executor, deadline);
  auto first = co_await halyn_core::first_of(report->async_receive(asio::as_tuple(asio::use_awaitable)),
                                             timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  co_return first.index();
}

asio::awaitable<void> call_then_attempt(std::chrono::milliseconds deadline) {
  co_await served_and_resumed_on_the_pool();
  co_await attempt_against(deadline);
}

const std::chrono::milliseconds kDeadlines[] = {std::chrono::milliseconds(0), std::chrono::milliseconds(1),
                                                std::chrono::milliseconds(100)};

// A hold of `mode` on `lock`, chosen outside the coroutine: g++ 12
// mishandles the temporaries of a conditional inside co_await.
asio::awaitable<halyn_core::AsyncRwLock::Guard> hold_of(halyn_core::AsyncRwLock& lock,
                                                        halyn_core::AsyncRwLock::Mode mode) {
  if (mode == halyn_core::AsyncRwLock::Mode::read) return lock.read();
  return lock.write();
}

// A one-thread context stepped by hand: `settle` runs what is ready until
// everything in it waits.
struct Stepped {
  asio::io_context context;
  void settle() {
    context.restart();
    context.poll();
  }
};

}  // namespace first_of_test

using namespace first_of_test;

TEST(FirstOf, ARaceBegunOffTheWorkersAlwaysEnds) {
  // The bare operator lost the timer branch's end within a few dozen rounds:
  // the report's end cancelled the timer from one worker while another ran
  // the timer branch.
  auto hung = first_hung_round(3000, [](std::size_t i) {
    halyn_core::block_on(call_then_attempt(kDeadlines[i % std::size(kDeadlines)]));
  });
  EXPECT_EQ(hung, std::nullopt);
}

TEST(FirstOf, RacesFromManyThreadsAtOnceAllEnd) {
  std::vector<std::future<std::optional<std::size_t>>> threads;
  for (std::size_t t = 0; t < 8; ++t) {
    threads.push_back(std::async(std::launch::async, [t] {
      return first_hung_round(300, [t](std::size_t i) {
        halyn_core::block_on(call_then_attempt(kDeadlines[(i + t) % std::size(kDeadlines)]));
      });
    }));
  }
  for (auto& thread : threads) EXPECT_EQ(thread.get(), std::nullopt);
}

TEST(FirstOf, AnswersTheBranchThatEndedFirstAndCancelsTheOther) {
  struct Case {
    const char* name;
    bool value_first;
    std::size_t winner;
  };
  for (const Case& c : {Case{"value first", true, 0}, Case{"deadline first", false, 1}}) {
    auto [sender, receiver] = halyn_core::make_channel<std::string>();
    if (c.value_first) sender.send("v");
    // Without a value the receive waits for good: only its cancellation
    // ends the race.
    auto hung = first_hung_round(1, [&, &receiver = receiver](std::size_t) {
      auto first = halyn_core::block_on([&]() -> asio::awaitable<std::size_t> {
        asio::steady_timer timer(co_await asio::this_coro::executor,
                                 c.value_first ? std::chrono::hours(1) : std::chrono::milliseconds(1));
        auto raced =
            co_await halyn_core::first_of(receiver.receive(), timer.async_wait(asio::as_tuple(asio::use_awaitable)));
        co_return raced.index();
      }());
      EXPECT_EQ(first, c.winner) << c.name;
    });
    EXPECT_EQ(hung, std::nullopt) << c.name;
  }
}

// A value that is there wins against any limit; a receive that never gets
// one is cancelled once the limit passed.
TEST(Within, AnswersTheValueOrNoneOnceTheLimitPassed) {
  for (bool value_there : {true, false}) {
    auto [sender, receiver] = halyn_core::make_channel<std::string>();
    if (value_there) sender.send("v");
    const auto limit = value_there ? std::chrono::nanoseconds(std::chrono::hours(1)) : std::chrono::milliseconds(1);
    auto got = halyn_core::block_on(halyn_core::within(limit, receiver.receive()));
    if (value_there) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, std::optional<std::string>("v"));
    } else {
      EXPECT_FALSE(got.has_value());
    }
  }
}

// Each branch receives what a later branch sends, so the join ends only when
// all of them run at once; their values come back in argument order.
TEST(WhenAll, RunsEveryBranchAtOnceAndAnswersInArgumentOrder) {
  auto hung = first_hung_round(20, [](std::size_t) {
    auto [to_first, first_in] = halyn_core::make_channel<int>();
    auto [to_second, second_in] = halyn_core::make_channel<int>();
    auto relay = [](halyn_core::Receiver<int>& in, halyn_core::Sender<int>* out, int own) -> asio::awaitable<int> {
      if (out != nullptr) out->send(own);
      auto got = co_await in.receive();
      co_return got.value_or(-1) * 10 + own;
    };
    auto last = [](halyn_core::Sender<int>& out) -> asio::awaitable<int> {
      out.send(3);
      co_return 3;
    };
    auto joined = halyn_core::block_on(
        halyn_core::when_all(relay(first_in, nullptr, 1), relay(second_in, &to_first, 2), last(to_second)));
    EXPECT_EQ(joined, std::make_tuple(21, 32, 3));
  });
  EXPECT_EQ(hung, std::nullopt);
}

// ---- Each wait honours its cancellation, and a cancelled wait leaves the
// object as if it had never waited. One thread steps the context, so every
// order below holds by construction.

TEST(CancelledWait, AReceiveLosesNoValue) {
  Stepped stepped;
  auto [sender, receiver] = halyn_core::make_channel<int>();
  asio::cancellation_signal cancel;
  std::exception_ptr ended;
  asio::co_spawn(stepped.context, receiver.receive(),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, std::optional<int>) { ended = e; }));
  stepped.settle();
  ASSERT_FALSE(ended);
  cancel.emit(asio::cancellation_type::terminal);
  stepped.settle();
  ASSERT_TRUE(ended);
  EXPECT_THROW(std::rethrow_exception(ended), boost::system::system_error);

  sender.send(7);
  std::optional<int> got;
  asio::co_spawn(stepped.context, receiver.receive(), [&](std::exception_ptr, std::optional<int> value) { got = value; });
  stepped.settle();
  EXPECT_EQ(got, 7);
}

TEST(CancelledWait, LockWaitsLeaveTheQueue) {
  // mode of the holder, mode of the cancelled waiter, mode of the one behind
  // it, and whether that one gets in at once (while the holder still holds).
  using Mode = halyn_core::AsyncRwLock::Mode;
  struct Case {
    const char* name;
    Mode holder, cancelled, behind;
    bool behind_gets_in;
  };
  const Case cases[] = {
      {"readers behind a cancelled writer join the reader holding", Mode::read, Mode::write, Mode::read, true},
      {"a writer behind a cancelled writer still waits for the reader", Mode::read, Mode::write, Mode::write, false},
      {"a reader behind a cancelled reader still waits for the writer", Mode::write, Mode::read, Mode::read, false},
  };
  for (const Case& c : cases) {
    Stepped stepped;
    halyn_core::AsyncRwLock lock;
    auto holder = lock.try_acquire(c.holder);
    ASSERT_TRUE(holder) << c.name;
    asio::cancellation_signal cancel;
    std::exception_ptr cancelled_end;
    bool cancelled_held = false;
    asio::co_spawn(
        stepped.context,
        [&]() -> asio::awaitable<void> {
          auto hold = co_await hold_of(lock, c.cancelled);
          cancelled_held = true;
        },
        asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) { cancelled_end = e; }));
    bool behind_held = false;
    std::optional<halyn_core::AsyncRwLock::Guard> behind;
    asio::co_spawn(
        stepped.context,
        [&]() -> asio::awaitable<void> {
          behind.emplace(co_await hold_of(lock, c.behind));
          behind_held = true;
        },
        asio::detached);
    stepped.settle();
    cancel.emit(asio::cancellation_type::terminal);
    stepped.settle();
    EXPECT_TRUE(cancelled_end) << c.name;
    EXPECT_FALSE(cancelled_held) << c.name;
    EXPECT_EQ(behind_held, c.behind_gets_in) << c.name;
    holder.reset();
    stepped.settle();
    EXPECT_TRUE(behind_held) << c.name;
  }
}

TEST(CancelledWait, AMutexWaitLeavesTheQueueAndAServedOneKeepsTheMutex) {
  for (bool served_first : {false, true}) {
    Stepped stepped;
    halyn_core::AsyncMutex mutex;
    auto holder = mutex.try_lock_guard();
    ASSERT_TRUE(holder);
    asio::cancellation_signal cancel;
    std::optional<halyn_core::AsyncMutex::Guard> waiter;
    std::exception_ptr ended;
    asio::co_spawn(
        stepped.context, [&]() -> asio::awaitable<void> { waiter.emplace(co_await mutex.lock()); },
        asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) { ended = e; }));
    stepped.settle();
    // Served first: the holder hands the mutex over before the cancellation
    // arrives, which then finds nothing to take away.
    if (served_first) holder.reset();
    cancel.emit(asio::cancellation_type::terminal);
    stepped.settle();
    EXPECT_EQ(waiter.has_value(), served_first) << served_first;
    EXPECT_EQ(static_cast<bool>(ended), !served_first) << served_first;
    holder.reset();
    waiter.reset();
    EXPECT_TRUE(mutex.try_lock_guard()) << served_first;
  }
}
