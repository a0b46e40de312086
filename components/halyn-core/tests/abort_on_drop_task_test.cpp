#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "halyn/core/abort_on_drop_task.hpp"
#include "halyn/core/channel.hpp"
#include "halyn/core/first_of.hpp"
#include "halyn/core/latest_value.hpp"
#include "halyn/core/runtime.hpp"

namespace abort_on_drop_task_test {

// Dropping the handle and `abort` cancel the task at its wait; `release`
// leaves it waiting until its input comes.
TEST(AbortOnDropTask, DroppingOrAbortingCancelsTheTaskAndReleasingLeavesItRunning) {
  enum class End { drop, abort, release };
  const struct {
    End end;
    const char* observed;
  } cases[] = {{End::drop, "cancelled"}, {End::abort, "cancelled"}, {End::release, "value"}};
  for (const auto& c : cases) {
    halyn_core::block_on([&c]() -> boost::asio::awaitable<void> {
      auto executor = co_await boost::asio::this_coro::executor;
      auto [input_sender, input] = halyn_core::make_channel<int>();
      auto [observed_sender, observed] = halyn_core::make_channel<std::string>();
      auto waits = [](halyn_core::Receiver<int> input,
                      halyn_core::Sender<std::string> report) -> boost::asio::awaitable<int> {
        try {
          auto value = co_await input.receive();
          report.send("value");
          co_return value.value_or(-1);
        } catch (const boost::system::system_error& e) {
          report.send(e.code() == boost::asio::error::operation_aborted ? "cancelled" : "other error");
          throw;
        }
      };
      {
        auto task = halyn_core::AbortOnDropTask<int>::spawn(executor, waits(std::move(input), observed_sender));
        EXPECT_TRUE(task.holds());
        if (c.end == End::abort) task.abort();
        if (c.end == End::release) task.release();
        EXPECT_EQ(task.holds(), c.end == End::drop);
      }
      if (c.end == End::release) input_sender.send(1);
      EXPECT_EQ(co_await observed.receive(), std::optional<std::string>(c.observed));
      input_sender.send(1);
    }());
  }
}

// An abort that comes as the task's race ends on its own: the cancellation
// reaches the race while its other branch completes. It must find the race
// either still there or gone, never half torn down.
TEST(AbortOnDropTask, AnAbortAsTheTasksRaceEndsIsHarmless) {
  for (int round = 0; round < 300; ++round) {
    halyn_core::block_on([]() -> boost::asio::awaitable<void> {
      auto executor = co_await boost::asio::this_coro::executor;
      auto [writer, reader] = halyn_core::make_latest_value<bool>(false);
      auto [ended_sender, ended] = halyn_core::make_channel<bool>();
      auto races = [](halyn_core::LatestValueReader<bool> stop,
                      halyn_core::Sender<bool> report) -> boost::asio::awaitable<bool> {
        boost::asio::steady_timer forever(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
        auto guard = std::shared_ptr<void>(nullptr, [report](void*) { report.send(true); });
        (void)co_await halyn_core::first_of(forever.async_wait(boost::asio::use_awaitable), stop.changed());
        co_return true;
      };
      auto task = halyn_core::AbortOnDropTask<bool>::spawn(executor, races(std::move(reader), ended_sender));
      writer.set(true);
      task.abort();
      EXPECT_EQ(co_await ended.receive(), std::optional<bool>(true));
    }());
  }
}

TEST(AbortOnDropTask, AJoinedTaskGivesItsOutputAndIsLeftAlone) {
  using Output = halyn_core::AbortOnDropTask<int>::Output;
  auto [output, failure] = halyn_core::block_on([]() -> boost::asio::awaitable<std::pair<Output, Output>> {
    auto executor = co_await boost::asio::this_coro::executor;
    auto answers = []() -> boost::asio::awaitable<int> { co_return 7; };
    auto fails = []() -> boost::asio::awaitable<int> {
      throw std::runtime_error("boom");
      co_return 0;
    };
    auto task = halyn_core::AbortOnDropTask<int>::spawn(executor, answers());
    Output joined = co_await task.join();
    EXPECT_FALSE(task.holds());
    auto failing = halyn_core::AbortOnDropTask<int>::spawn(executor, fails());
    Output failed = co_await failing.join();
    co_return std::pair<Output, Output>(std::move(joined), std::move(failed));
  }());
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(*output, 7);
  ASSERT_FALSE(failure.has_value());
  EXPECT_EQ(failure.error().text, "boom");
  EXPECT_FALSE(failure.error().cancelled);
}

}  // namespace abort_on_drop_task_test
