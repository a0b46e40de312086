#include "halyn/inference/remote/remote_deadline.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/error_code.hpp>

#include "halyn/core/runtime.hpp"

namespace asio = boost::asio;
using halyn_inference::remote::current_remote_deadline;
using halyn_inference::remote::RemoteDeadline;
using halyn_inference::remote::with_remote_deadline;
using namespace std::chrono_literals;

namespace offload_remote_deadline_test {

std::optional<std::uint64_t> budget_now() {
  const auto deadline = current_remote_deadline();
  if (!deadline) return std::nullopt;
  return deadline->budget_ms;
}

asio::awaitable<std::optional<RemoteDeadline>> read_deadline() { co_return current_remote_deadline(); }

asio::awaitable<std::vector<std::optional<std::uint64_t>>> inner_then_outer() {
  std::vector<std::optional<std::uint64_t>> seen{budget_now()};
  auto inner = []() -> asio::awaitable<std::optional<std::uint64_t>> { co_return budget_now(); };
  seen.push_back(co_await with_remote_deadline(5'000ms, inner()));
  seen.push_back(budget_now());
  co_return seen;
}

TEST(RemoteDeadline, ArmedForTheOperationOnly) {
  EXPECT_FALSE(halyn_core::block_on(read_deadline()).has_value());
  const auto armed = halyn_core::block_on(with_remote_deadline(60'000ms, read_deadline()));
  ASSERT_TRUE(armed.has_value());
  EXPECT_EQ(armed->budget_ms, 60'000u);
  EXPECT_GT(armed->remaining(), 0ns);
  EXPECT_LE(armed->remaining(), 60'000ms);
  EXPECT_FALSE(current_remote_deadline().has_value());

  const auto nested = halyn_core::block_on(with_remote_deadline(30'000ms, inner_then_outer()));
  EXPECT_EQ(nested, (std::vector<std::optional<std::uint64_t>>{30'000u, 5'000u, 30'000u}));
}

TEST(RemoteDeadline, NoTimeRemainsOnceTheInstantPassed) {
  const auto now = std::chrono::steady_clock::now();
  struct Case {
    const char* name;
    RemoteDeadline deadline;
  };
  const Case cases[] = {
      {"passed a second ago", RemoteDeadline{1'000, now - 1s}},
      {"passed long ago", RemoteDeadline{1, std::chrono::steady_clock::time_point{}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.deadline.remaining(), 0ns);
  }
  const auto zero = halyn_core::block_on(with_remote_deadline(0ms, read_deadline()));
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->budget_ms, 0u);
  EXPECT_EQ(zero->remaining(), 0ns);
  const auto negative = halyn_core::block_on(with_remote_deadline(-5ms, read_deadline()));
  ASSERT_TRUE(negative.has_value());
  EXPECT_EQ(negative->budget_ms, 0u);
}

using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// Both tasks hold their deadlines before either reads.
asio::awaitable<std::vector<std::uint64_t>> meet_then_read(Signal& mine, Signal& theirs) {
  boost::system::error_code ok;
  co_await mine.async_send(ok, asio::use_awaitable);
  co_await theirs.async_receive(asio::use_awaitable);
  std::vector<std::uint64_t> seen;
  for (int round = 0; round < 3; ++round) {
    asio::steady_timer timer(co_await asio::this_coro::executor, 1ms);
    co_await timer.async_wait(asio::use_awaitable);
    seen.push_back(budget_now().value_or(0));
  }
  co_return seen;
}

TEST(RemoteDeadline, ConcurrentTasksEachReadTheirOwn) {
  ASSERT_TRUE(halyn_core::start_runtime());
  auto executor = halyn_core::runtime().executor();
  Signal first_started(executor, 1);
  Signal second_started(executor, 1);
  auto first = asio::co_spawn(executor, with_remote_deadline(10'000ms, meet_then_read(first_started, second_started)),
                              asio::use_future);
  auto second = asio::co_spawn(executor, with_remote_deadline(20'000ms, meet_then_read(second_started, first_started)),
                               asio::use_future);
  EXPECT_EQ(first.get(), (std::vector<std::uint64_t>(3, 10'000u)));
  EXPECT_EQ(second.get(), (std::vector<std::uint64_t>(3, 20'000u)));
}

}  // namespace offload_remote_deadline_test
