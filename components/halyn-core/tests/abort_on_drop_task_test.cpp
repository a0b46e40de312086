#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "halyn/core/abort_on_drop_task.hpp"
#include "halyn/core/channel.hpp"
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
