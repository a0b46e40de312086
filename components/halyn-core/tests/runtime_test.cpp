#include "halyn/core/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "halyn/core/file_system.hpp"
#include "halyn/core/first_of.hpp"
#include "halyn/core/usable_cores.hpp"
#include "retrying_once.hpp"

namespace asio = boost::asio;
using halyn_core::block_on;
using halyn_core::driving_runtime;
using halyn_core::run_blocking;

namespace {

struct NoDefault {
  explicit NoDefault(int v) : value(v) {}
  int value;
};

asio::awaitable<int> add_after_timer(int a, int b) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
  co_await timer.async_wait(asio::use_awaitable);
  co_return a + b;
}

}  // namespace

TEST(BlockOn, AnswersTheValueOfTheWork) {
  EXPECT_EQ(block_on(add_after_timer(2, 3)), 5);
  EXPECT_EQ(block_on([]() -> asio::awaitable<NoDefault> { co_return NoDefault(7); }()).value, 7);
  bool ran = false;
  block_on([&]() -> asio::awaitable<void> {
    ran = true;
    co_return;
  }());
  EXPECT_TRUE(ran);
}

TEST(BlockOn, RethrowsTheExceptionOfTheWork) {
  auto failing = []() -> asio::awaitable<int> {
    throw std::invalid_argument("bad input");
    co_return 0;
  };
  EXPECT_THROW(
      {
        try {
          block_on(failing());
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), "bad input");
          throw;
        }
      },
      std::invalid_argument);
  // The thread is free to block again afterwards.
  EXPECT_FALSE(driving_runtime());
  EXPECT_EQ(block_on(add_after_timer(1, 1)), 2);
}

TEST(BlockOn, RunsTheWorkOnARuntimeWorker) {
  EXPECT_FALSE(driving_runtime());
  auto on_worker = block_on([]() -> asio::awaitable<std::pair<bool, std::thread::id>> {
    co_return std::pair{driving_runtime(), std::this_thread::get_id()};
  }());
  EXPECT_TRUE(on_worker.first);
  EXPECT_NE(on_worker.second, std::this_thread::get_id());
}

TEST(Runtime, RunsOneWorkerPerUsableCoreFromTwoToFour) {
  const std::size_t cores = halyn_core::usable_cores(halyn_core::default_file_system());
  EXPECT_EQ(halyn_core::runtime().worker_count(), std::clamp<std::size_t>(cores, 2, 4));
}

TEST(BlockOn, RefusesAThreadThatAlreadyDrivesTheRuntime) {
  auto nested_from_worker = []() -> asio::awaitable<std::string> {
    try {
      block_on(add_after_timer(1, 2));
    } catch (const std::logic_error& e) {
      co_return e.what();
    }
    co_return "not refused";
  };
  auto nested_from_blocking_pool = []() -> asio::awaitable<std::string> {
    co_return co_await run_blocking([]() -> std::string {
      try {
        block_on(add_after_timer(1, 2));
      } catch (const std::logic_error& e) {
        return e.what();
      }
      return "not refused";
    });
  };
  for (auto* nested : {+nested_from_worker, +nested_from_blocking_pool}) {
    std::string message = block_on(nested());
    EXPECT_NE(message.find("already driving"), std::string::npos) << message;
  }
}

TEST(TryBlockOn, ReentryIsAKindAndAFreeThreadGetsTheValue) {
  using halyn_core::RuntimeErrc;
  using halyn_core::try_block_on;
  EXPECT_EQ(try_block_on(add_after_timer(2, 3)), 5);
  auto nested = block_on([]() -> asio::awaitable<halyn_core::Result<int, halyn_core::RuntimeError>> {
    co_return try_block_on(add_after_timer(1, 2));
  }());
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().kind, RuntimeErrc::reentry);
  EXPECT_NE(nested.error().message.find("already driving"), std::string::npos) << nested.error().message;
}

TEST(BlockOn, SeveralThreadsBlockAtOnce) {
  constexpr int threads = 8;
  std::vector<int> answers(threads);
  std::vector<std::thread> callers;
  for (int i = 0; i < threads; ++i) {
    callers.emplace_back([&, i] { answers[i] = block_on(add_after_timer(i, 100)); });
  }
  for (auto& t : callers) t.join();
  for (int i = 0; i < threads; ++i) EXPECT_EQ(answers[i], i + 100);
}

TEST(BlockOnCallingThread, TheWaitingThreadRunsTheWorkAndItsWaitsEndBackThere) {
  using Seen = std::vector<std::pair<bool, std::thread::id>>;
  auto here = [] { return std::pair{driving_runtime(), std::this_thread::get_id()}; };
  Seen seen = block_on(halyn_core::on_calling_thread([&]() -> asio::awaitable<Seen> {
    Seen s{here()};
    co_await add_after_timer(0, 0);
    s.push_back(here());
    co_await run_blocking([] {});
    s.push_back(here());
    // A hop to the workers comes back to this thread too.
    co_await asio::co_spawn(halyn_core::runtime().executor(), add_after_timer(1, 1), asio::use_awaitable);
    s.push_back(here());
    co_return s;
  }()));
  for (const auto& [drives, thread] : seen) {
    EXPECT_TRUE(drives);
    EXPECT_EQ(thread, std::this_thread::get_id());
  }
  EXPECT_FALSE(driving_runtime());
}

TEST(BlockOnCallingThread, ADeadlineFiresWhileTheCallerWaitsForWhatNeverComes) {
  auto first = block_on(halyn_core::on_calling_thread([]() -> asio::awaitable<std::variant<std::monostate, int>> {
    asio::experimental::channel<void(boost::system::error_code)> silent(co_await asio::this_coro::executor, 1);
    co_return co_await halyn_core::first_of(silent.async_receive(asio::use_awaitable), add_after_timer(2, 3));
  }()));
  ASSERT_EQ(first.index(), 1u);
  EXPECT_EQ(std::get<1>(first), 5);
}

TEST(BlockOnCallingThread, WhatOutlivesTheWorkFinishesOnTheWorkersAndTheThreadBlocksAgain) {
  // The child waits until the work has ended.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> release(halyn_core::runtime().executor(), 1);
  std::promise<std::pair<bool, std::thread::id>> child;
  auto child_done = child.get_future();
  block_on(halyn_core::on_calling_thread([&]() -> asio::awaitable<void> {
    asio::co_spawn(
        co_await asio::this_coro::executor,
        [&]() -> asio::awaitable<void> {
          co_await release.async_receive(asio::use_awaitable);
          child.set_value({driving_runtime(), std::this_thread::get_id()});
        },
        asio::detached);
    co_return;
  }()));
  ASSERT_TRUE(release.try_send(boost::system::error_code()));
  auto [drives, thread] = child_done.get();
  EXPECT_TRUE(drives);
  EXPECT_NE(thread, std::this_thread::get_id());
  EXPECT_EQ(block_on(halyn_core::on_calling_thread(add_after_timer(2, 3))), 5);
  EXPECT_EQ(halyn_core::try_block_on(halyn_core::on_calling_thread(add_after_timer(3, 4))), 7);
}

TEST(BlockOnCallingThread, RefusesReentryAndCarriesTheException) {
  std::string refused = block_on(halyn_core::on_calling_thread([]() -> asio::awaitable<std::string> {
    try {
      block_on(halyn_core::on_calling_thread(add_after_timer(1, 2)));
    } catch (const std::logic_error& e) {
      co_return e.what();
    }
    co_return "not refused";
  }()));
  EXPECT_NE(refused.find("already driving"), std::string::npos) << refused;
  auto nested = block_on(halyn_core::on_calling_thread(
      []() -> asio::awaitable<halyn_core::Result<int, halyn_core::RuntimeError>> {
        co_return halyn_core::try_block_on(add_after_timer(1, 2));
      }()));
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().kind, halyn_core::RuntimeErrc::reentry);
  auto throwing = []() -> asio::awaitable<int> {
    co_await add_after_timer(0, 0);
    throw std::out_of_range("gone");
  };
  EXPECT_THROW(block_on(halyn_core::on_calling_thread(throwing())), std::out_of_range);
  EXPECT_FALSE(driving_runtime());
}

TEST(BlockOnCallingThread, ManyThreadsEachGetTheirOwnAnswers) {
  constexpr int kThreads = 16;
  constexpr int kCalls = 50;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      for (int n = 0; n < kCalls; ++n) {
        auto hop = asio::co_spawn(halyn_core::runtime().executor(), add_after_timer(t, n), asio::use_awaitable);
        if (block_on(halyn_core::on_calling_thread(std::move(hop))) != t + n) ++wrong[t];
      }
    });
  }
  for (auto& t : callers) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

TEST(DispatchingExecutor, ADispatchRunsAtOnceOnAThreadThatDrivesTheRuntimeAndAPostNever) {
  auto strand = asio::make_strand(halyn_core::dispatching_executor(halyn_core::runtime().executor()));
  auto posted = std::make_shared<std::promise<std::thread::id>>();
  auto posted_on = posted->get_future();
  auto dispatched_on = block_on(halyn_core::on_calling_thread([&]() -> asio::awaitable<std::thread::id> {
    std::thread::id here;
    asio::dispatch(strand, [&] { here = std::this_thread::get_id(); });
    asio::post(strand, [posted] { posted->set_value(std::this_thread::get_id()); });
    co_return here;
  }()));
  EXPECT_EQ(dispatched_on, std::this_thread::get_id());
  EXPECT_NE(posted_on.get(), std::this_thread::get_id());
}

TEST(RunBlocking, RunsOffTheWorkersAndResumesOnTheRuntime) {
  struct Seen {
    std::thread::id job_thread;
    std::thread::id resumed_on;
    bool job_drives = false;
    bool resumed_drives = false;
  };
  Seen seen = block_on([]() -> asio::awaitable<Seen> {
    Seen s;
    co_await run_blocking([&] {
      s.job_thread = std::this_thread::get_id();
      s.job_drives = driving_runtime();
    });
    s.resumed_on = std::this_thread::get_id();
    s.resumed_drives = driving_runtime();
    co_return s;
  }());
  EXPECT_NE(seen.job_thread, seen.resumed_on);
  EXPECT_TRUE(seen.job_drives);
  EXPECT_TRUE(seen.resumed_drives);
}

TEST(RunBlocking, CarriesTheValueOrTheException) {
  EXPECT_EQ(block_on([]() -> asio::awaitable<int> { co_return co_await run_blocking([] { return 41 + 1; }); }()),
            42);
  auto throwing = []() -> asio::awaitable<int> {
    co_return co_await run_blocking([]() -> int { throw std::out_of_range("gone"); });
  };
  EXPECT_THROW(block_on(throwing()), std::out_of_range);
}

TEST(RunBlocking, BlockedJobsLeaveTimersRunning) {
  // Many more blocked jobs than workers: a timer must still fire on time.
  std::atomic<bool> release{false};
  std::atomic<int> finished{0};
  const int jobs = static_cast<int>(halyn_core::runtime().worker_count()) * 2;
  for (int i = 0; i < jobs; ++i) {
    asio::co_spawn(
        halyn_core::runtime().executor(),
        [&]() -> asio::awaitable<void> {
          co_await run_blocking([&] {
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          });
          ++finished;
        },
        asio::detached);
  }
  auto started = std::chrono::steady_clock::now();
  block_on(add_after_timer(0, 0));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  release = true;
  while (finished.load() < jobs) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(RetryingOnce, AFailedBuildIsTriedAgain) {
  halyn_core::RetryingOnce<int> cell;
  int builds = 0;
  auto failing = [&]() -> int* {
    ++builds;
    throw std::runtime_error("no threads");
  };
  EXPECT_THROW(cell.get(failing), std::runtime_error);
  EXPECT_EQ(cell.get([&] {
    ++builds;
    return new int(5);
  }),
            5);
  EXPECT_EQ(cell.get(failing), 5);
  EXPECT_EQ(builds, 2);
  delete &cell.get(failing);
}

TEST(RetryingOnce, ConcurrentFirstCallersShareOneBuild) {
  halyn_core::RetryingOnce<int> cell;
  std::atomic<int> builds{0};
  std::vector<std::thread> callers;
  std::vector<int*> seen(8);
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&, i] {
      seen[i] = &cell.get([&] {
        ++builds;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return new int(1);
      });
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(builds.load(), 1);
  for (int* p : seen) EXPECT_EQ(p, seen[0]);
  delete seen[0];
}

// Stopping is for good, so it runs in a child process of its own.
TEST(StopRuntime, WorkersLeaveAndLaterCallsAreRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Work that would keep a worker busy for ever: it posts itself again.
        std::atomic<long> steps{0};
        std::function<void()> step = [&] {
          ++steps;
          asio::post(halyn_core::runtime().executor(), step);
        };
        asio::post(halyn_core::runtime().executor(), step);
        while (steps.load() < 100) std::this_thread::yield();

        halyn_core::stop_runtime(std::chrono::seconds(30));
        long after_stop = steps.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (steps.load() != after_stop) std::_Exit(2);

        auto refused = halyn_core::try_block_on(add_after_timer(1, 2));
        if (refused || refused.error().kind != halyn_core::RuntimeErrc::stopped) std::_Exit(3);
        auto again = halyn_core::start_runtime();
        if (again || again.error().message != "the async runtime was stopped for the process's exit") std::_Exit(4);
        try {
          block_on(add_after_timer(1, 2));
          std::_Exit(5);
        } catch (const std::runtime_error&) {
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(RunAsWorker, RunsTheHandlerHereAndKeepsItsFailure) {
  halyn_core::runtime();
  std::thread::id ran_on;
  std::move_only_function<void()> handler = [&] { ran_on = std::this_thread::get_id(); };
  EXPECT_TRUE(halyn_core::detail::run_as_worker(handler));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  // Logged, as a worker logs it, never thrown at the thread at hand.
  std::move_only_function<void()> failing = [] { throw std::runtime_error("lost"); };
  EXPECT_TRUE(halyn_core::detail::run_as_worker(failing));
}

// Stopping is for good, so it runs in a child process of its own.
TEST(StopRuntime, WaitsForAHandlerRunAsAWorkerAndRefusesLaterOnes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        halyn_core::runtime();
        std::atomic<bool> entered{false};
        std::atomic<bool> finished{false};
        std::thread runner([&] {
          std::move_only_function<void()> handler = [&] {
            entered = true;
            // Ends only after the stop began: the stop must wait for it.
            while (halyn_core::start_runtime()) std::this_thread::yield();
            finished = true;
          };
          if (!halyn_core::detail::run_as_worker(handler)) std::_Exit(2);
        });
        while (!entered.load()) std::this_thread::yield();
        halyn_core::stop_runtime(std::chrono::seconds(30));
        if (!finished.load()) std::_Exit(3);
        runner.join();
        bool ran = false;
        std::move_only_function<void()> late = [&] { ran = true; };
        if (halyn_core::detail::run_as_worker(late) || ran) std::_Exit(4);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(StopRuntime, ACallerRunningItsOwnWorkWaitsForGoodAndRunsNothingMore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atomic<bool> waiting{false};
        std::atomic<bool> stopped{false};
        std::atomic<bool> resumed{false};
        std::thread caller([&] {
          block_on(halyn_core::on_calling_thread([&]() -> asio::awaitable<void> {
            co_await run_blocking([&] {
              waiting = true;
              while (!stopped.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
            resumed = true;
          }()));
          std::_Exit(2);
        });
        caller.detach();
        while (!waiting.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        halyn_core::stop_runtime(std::chrono::seconds(30));
        // The blocking job ends and hands its completion to the waiting
        // caller, which must leave it unrun.
        stopped = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (resumed.load()) std::_Exit(3);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
