#include "halyn/core/runtime_io_thread.hpp"

#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace asio = boost::asio;
using halyn_core::IoThread;

namespace {

std::string this_thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

struct Seen {
  std::string name;
  bool drives = false;
  bool refused = false;
  bool here = false;
};

TEST(IoThread, RunsItsWorkOnANamedThreadThatDrivesTheRuntime) {
  auto thread = IoThread::start("halyn-io-test");
  ASSERT_TRUE(thread);
  std::promise<Seen> seen;
  asio::post((*thread)->executor(), [&] {
    auto refused = halyn_core::try_block_on([]() -> asio::awaitable<void> { co_return; }());
    seen.set_value(Seen{this_thread_name(), halyn_core::driving_runtime(),
                        !refused && refused.error().kind == halyn_core::RuntimeErrc::reentry,
                        (*thread)->runs_here()});
  });
  const Seen got = seen.get_future().get();
  EXPECT_EQ(got.name, "halyn-io-test");
  EXPECT_TRUE(got.drives);
  EXPECT_TRUE(got.refused);
  EXPECT_TRUE(got.here);
  EXPECT_FALSE((*thread)->runs_here());
  (*thread)->release();
  EXPECT_TRUE((*thread)->wait_ended(std::chrono::seconds(30)));
}

TEST(IoThread, EndsOnceReleasedAndItsWorkIsDone) {
  auto thread = IoThread::start("halyn-io-test");
  ASSERT_TRUE(thread);
  std::atomic<bool> fired{false};
  asio::steady_timer timer((*thread)->executor(), std::chrono::milliseconds(20));
  timer.async_wait([&](const boost::system::error_code&) { fired = true; });
  (*thread)->release();
  EXPECT_TRUE((*thread)->wait_ended(std::chrono::seconds(30)));
  EXPECT_TRUE(fired.load());
}

// The owner's join: refused on the thread itself and while work remains;
// once it succeeds the system thread is gone and its writes are visible.
TEST(IoThread, JoinWaitsForTheThreadToLeaveThenJoinsIt) {
  auto thread = IoThread::start("halyn-io-test");
  ASSERT_TRUE(thread);
  std::promise<void> finish;
  std::promise<bool> joined_from_inside;
  pid_t tid = 0;
  int written = 0;  // plain: only the join orders it before the read below
  asio::post((*thread)->executor(), [&, gate = finish.get_future()]() mutable {
    tid = ::gettid();
    joined_from_inside.set_value((*thread)->join(std::chrono::milliseconds(0)));
    gate.wait();
    written = 42;
  });
  EXPECT_FALSE(joined_from_inside.get_future().get());
  (*thread)->release();
  EXPECT_FALSE((*thread)->join(std::chrono::milliseconds(0)));
  finish.set_value();
  EXPECT_TRUE((*thread)->join(std::chrono::seconds(30)));
  EXPECT_EQ(written, 42);
  // Joined means the thread has ended; the kernel drops its task entry a
  // moment later, after the join has already been woken.
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::filesystem::exists(task) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(std::filesystem::exists(task));
  EXPECT_TRUE((*thread)->join(std::chrono::milliseconds(0)));
}

// Stopping is for good, so it runs in a child process of its own.
TEST(IoThread, StopRuntimeStopsItsWorkAndRefusesNewThreads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto thread = IoThread::start("halyn-io-test");
        if (!thread) std::_Exit(2);
        // Work that would keep the thread busy for ever: it posts itself again.
        std::atomic<long> steps{0};
        std::function<void()> step = [&] {
          ++steps;
          asio::post((*thread)->executor(), step);
        };
        asio::post((*thread)->executor(), step);
        while (steps.load() < 100) std::this_thread::yield();
        halyn_core::stop_runtime(std::chrono::seconds(30));
        if (!(*thread)->wait_ended(std::chrono::milliseconds(0))) std::_Exit(3);
        const long after_stop = steps.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (steps.load() != after_stop) std::_Exit(4);
        auto late = IoThread::start("halyn-io-test");
        if (late || late.error().kind != halyn_core::RuntimeErrc::stopped) std::_Exit(5);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
