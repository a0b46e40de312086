#include "halyn/core/bounded_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "halyn/core/runtime.hpp"

namespace bounded_queue_test {

namespace asio = boost::asio;
using halyn_core::BoundedReceiver;
using halyn_core::BoundedSender;
using halyn_core::make_bounded_queue;
using halyn_core::TrySendOutcome;

// Everything the receiver gets until the queue ends.
asio::awaitable<std::vector<int>> drain(BoundedReceiver<int>& receiver) {
  std::vector<int> got;
  while (auto value = co_await receiver.receive()) got.push_back(*value);
  co_return got;
}

// Spawns an awaited send of `value` on `context`, recording its answer.
void spawn_send(asio::io_context& context, const BoundedSender<int>& sender, int value,
                std::optional<bool>& answer) {
  asio::co_spawn(
      context, [&sender, value, &answer]() -> asio::awaitable<void> { answer = co_await sender.send(value); },
      asio::detached);
}

TEST(BoundedQueue, TrySendAnswersSentFullOrClosed) {
  auto [sender, receiver] = make_bounded_queue<int>(2);
  struct Step {
    const char* what;
    std::function<void()> before;
    TrySendOutcome expected;
  };
  const std::vector<Step> steps = {
      {"first slot", [] {}, TrySendOutcome::sent},
      {"second slot", [] {}, TrySendOutcome::sent},
      {"no room left", [] {}, TrySendOutcome::full},
      {"a value taken frees a slot", [&receiver = receiver] { EXPECT_EQ(receiver.try_receive(), 0); },
       TrySendOutcome::sent},
      {"receiver closed", [&receiver = receiver] { receiver.close(); }, TrySendOutcome::closed},
  };
  int next = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.before();
    EXPECT_EQ(sender.try_send(next++), step.expected);
  }
  EXPECT_TRUE(sender.is_closed());
  EXPECT_EQ(receiver.try_receive(), std::nullopt);
}

TEST(BoundedQueue, RefusesACapacityOfZero) {
  EXPECT_THROW(make_bounded_queue<int>(0), std::invalid_argument);
}

// One thread drives the context, so the senders ask in the order they were
// spawned and none may overtake an earlier one; a try_send may not take the
// slot a waiting sender is owed.
TEST(BoundedQueue, WaitingSendersAreServedInArrivalOrder) {
  asio::io_context context;
  auto [sender, receiver] = make_bounded_queue<int>(1);
  ASSERT_EQ(sender.try_send(0), TrySendOutcome::sent);
  std::vector<std::optional<bool>> answers(3);
  for (int i = 0; i < 3; ++i) spawn_send(context, sender, i + 1, answers[i]);
  context.poll();
  for (const auto& answer : answers) EXPECT_EQ(answer, std::nullopt);

  EXPECT_EQ(receiver.try_receive(), 0);
  EXPECT_EQ(sender.try_send(99), TrySendOutcome::full);
  context.poll();
  EXPECT_EQ(answers[0], true);
  EXPECT_EQ(answers[1], std::nullopt);

  std::vector<int> got;
  while (got.size() < 3) {
    auto value = receiver.try_receive();
    ASSERT_TRUE(value.has_value());
    got.push_back(*value);
    context.poll();
  }
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  for (const auto& answer : answers) EXPECT_EQ(answer, true);
}

TEST(BoundedQueue, ClosingFailsWaitingSendersOfBothKinds) {
  asio::io_context context;
  auto [sender, receiver] = make_bounded_queue<int>(1);
  ASSERT_EQ(sender.try_send(0), TrySendOutcome::sent);
  std::optional<bool> awaited;
  spawn_send(context, sender, 1, awaited);
  context.poll();
  ASSERT_EQ(awaited, std::nullopt);
  std::optional<bool> blocked;
  std::thread blocking([&sender = sender, &blocked] { blocked = sender.send_blocking(2); });
  // Whether the close comes before or during the blocking wait, it fails.
  receiver.close();
  blocking.join();
  context.poll();
  EXPECT_EQ(awaited, false);
  EXPECT_EQ(blocked, false);
  EXPECT_EQ(receiver.try_receive(), std::nullopt);
}

TEST(BoundedQueue, ACancelledSendSendsNothingAndKeepsTheOrderOfTheOthers) {
  asio::io_context context;
  auto [sender, receiver] = make_bounded_queue<int>(1);
  ASSERT_EQ(sender.try_send(0), TrySendOutcome::sent);
  asio::cancellation_signal cancel;
  std::exception_ptr ended;
  bool finished = false;
  asio::co_spawn(context, sender.send(1),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, bool) {
                   ended = e;
                   finished = true;
                 }));
  std::optional<bool> later;
  spawn_send(context, sender, 2, later);
  context.poll();
  ASSERT_FALSE(finished);
  cancel.emit(asio::cancellation_type::terminal);
  context.poll();
  ASSERT_TRUE(finished);
  ASSERT_TRUE(ended);
  try {
    std::rethrow_exception(ended);
  } catch (const boost::system::system_error& error) {
    EXPECT_EQ(error.code(), asio::error::operation_aborted);
  }

  EXPECT_EQ(receiver.try_receive(), 0);
  context.poll();
  EXPECT_EQ(later, true);
  EXPECT_EQ(receiver.try_receive(), 2);
}

TEST(BoundedQueue, TheStreamEndsWhenEverySenderIsGoneOrTheReceiverIsDropped) {
  {
    auto [sender, receiver] = make_bounded_queue<int>(4);
    auto copy = sender;
    EXPECT_EQ(sender.try_send(1), TrySendOutcome::sent);
    EXPECT_EQ(copy.try_send(2), TrySendOutcome::sent);
    { auto gone = std::move(sender); }
    { auto gone = std::move(copy); }
    EXPECT_EQ(halyn_core::block_on(drain(receiver)), (std::vector<int>{1, 2}));
    EXPECT_EQ(receiver.receive_blocking(), std::nullopt);
  }
  {
    auto [sender, receiver] = make_bounded_queue<int>(4);
    { auto gone = std::move(receiver); }
    EXPECT_FALSE(sender.send_blocking(1));
    EXPECT_EQ(sender.try_send(1), TrySendOutcome::closed);
  }
}

// Producers on threads of their own fill a small queue far faster than the
// runtime drains it, so most of their sends wait; nothing is lost or
// reordered per producer.
TEST(BoundedQueue, BlockingProducersAndAnAwaitingConsumerLoseNothing) {
  constexpr int kProducers = 4;
  constexpr int kEach = 500;
  auto [sender, receiver] = make_bounded_queue<int>(3);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([sender = sender, p] {
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(sender.send_blocking(p * kEach + i));
    });
  }
  { auto gone = std::move(sender); }
  auto got = halyn_core::block_on(drain(receiver));
  for (auto& producer : producers) producer.join();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kProducers * kEach));
  std::vector<int> last(kProducers, -1);
  for (int value : got) {
    int p = value / kEach;
    EXPECT_GT(value, last[p]);
    last[p] = value;
  }
}

// The same with awaited sends from runtime tasks and a blocking consumer.
TEST(BoundedQueue, AwaitingProducersAndABlockingConsumerLoseNothing) {
  constexpr int kProducers = 4;
  constexpr int kEach = 500;
  auto [sender, receiver] = make_bounded_queue<int>(2);
  std::atomic<int> refused = 0;
  for (int p = 0; p < kProducers; ++p) {
    asio::co_spawn(
        halyn_core::runtime().executor(),
        [sender = sender, p, &refused]() -> asio::awaitable<void> {
          for (int i = 0; i < kEach; ++i) {
            if (!co_await sender.send(p * kEach + i)) ++refused;
          }
        },
        asio::detached);
  }
  { auto gone = std::move(sender); }
  std::size_t count = 0;
  while (receiver.receive_blocking()) ++count;
  EXPECT_EQ(count, static_cast<std::size_t>(kProducers * kEach));
  EXPECT_EQ(refused.load(), 0);
}

}  // namespace bounded_queue_test
