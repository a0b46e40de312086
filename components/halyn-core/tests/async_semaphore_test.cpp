#include "halyn/core/async_semaphore.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

namespace async_semaphore_test {

namespace asio = boost::asio;
using halyn_core::AsyncSemaphore;

// One thread drives the context, so the waiters queue in the order they were
// spawned. Two permits are held; three waiters queue; the second is
// cancelled while queued. Each permit given back goes to the next waiter
// still queued, in arrival order, and the cancelled one never gets one.
TEST(AsyncSemaphore, ServesWaitersInArrivalOrderAndSkipsACancelledOne) {
  asio::io_context context;
  AsyncSemaphore semaphore(2);
  std::optional<AsyncSemaphore::Permit> first, second;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        first.emplace(co_await semaphore.acquire());
        second.emplace(co_await semaphore.acquire());
      },
      asio::detached);
  context.run();
  context.restart();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(semaphore.available(), 0u);

  std::vector<std::string> served;
  std::vector<std::optional<AsyncSemaphore::Permit>> held(3);
  asio::cancellation_signal cancel_second;
  // Outlives the coroutines, which reach its captures through it.
  auto waiter = [&](int i) -> asio::awaitable<void> {
    try {
      held[i].emplace(co_await semaphore.acquire());
      served.push_back(std::to_string(i));
    } catch (const boost::system::system_error&) {
      served.push_back(std::to_string(i) + " cancelled");
    }
  };
  for (int i = 0; i < 3; ++i) {
    if (i == 1) {
      asio::co_spawn(context, waiter(i), asio::bind_cancellation_slot(cancel_second.slot(), asio::detached));
    } else {
      asio::co_spawn(context, waiter(i), asio::detached);
    }
  }
  context.poll();
  EXPECT_TRUE(served.empty());
  cancel_second.emit(asio::cancellation_type::terminal);
  context.poll();
  EXPECT_EQ(served, std::vector<std::string>{"1 cancelled"});

  first.reset();
  context.poll();
  EXPECT_EQ(served, (std::vector<std::string>{"1 cancelled", "0"}));
  second.reset();
  context.poll();
  EXPECT_EQ(served, (std::vector<std::string>{"1 cancelled", "0", "2"}));

  held.clear();
  EXPECT_EQ(semaphore.available(), 2u);
}

TEST(AsyncSemaphore, CountsAreClampedToTheLargestPermitCount) {
  EXPECT_EQ(AsyncSemaphore(0).available(), 0u);
  EXPECT_EQ(AsyncSemaphore(std::numeric_limits<std::size_t>::max()).available(), AsyncSemaphore::kMaxPermits);
}

}  // namespace async_semaphore_test
