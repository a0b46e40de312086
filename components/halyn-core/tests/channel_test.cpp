#include "halyn/core/channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "halyn/core/runtime.hpp"

namespace asio = boost::asio;
using halyn_core::block_on;
using halyn_core::make_channel;
using halyn_core::Receiver;

namespace {

// Everything the receiver gets until the channel ends.
asio::awaitable<std::vector<std::string>> drain(Receiver<std::string>& receiver) {
  std::vector<std::string> got;
  while (auto value = co_await receiver.receive()) got.push_back(*value);
  co_return got;
}

}  // namespace

TEST(Channel, DeliversInOrderUntilEverySenderIsGone) {
  auto [sender, receiver] = make_channel<std::string>();
  auto copy = sender;
  EXPECT_TRUE(sender.send("a"));
  EXPECT_TRUE(copy.send("b"));
  {
    auto gone = std::move(sender);
  }
  std::thread late([copy = std::move(copy)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    copy.send("c");
    // Dropping the last sender here ends the receive below.
  });
  EXPECT_EQ(block_on(drain(receiver)), (std::vector<std::string>{"a", "b", "c"}));
  late.join();
}

TEST(Channel, ClosingStopsAPendingReceiveAndLaterSends) {
  auto [sender, receiver] = make_channel<std::string>();
  std::thread closer([&receiver = receiver] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    receiver.close();
  });
  EXPECT_EQ(block_on(drain(receiver)), std::vector<std::string>{});
  closer.join();
  EXPECT_FALSE(sender.send("late"));
}

TEST(Channel, DroppingTheReceiverFailsSends) {
  auto [sender, receiver] = make_channel<int>();
  EXPECT_TRUE(sender.send(1));
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(2));
}

TEST(Channel, BlockingReceiveTakesValuesInOrderUntilEverySenderIsGone) {
  auto [sender, receiver] = make_channel<int>();
  std::thread producer([sender = std::move(sender)]() mutable {
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(sender.send(i));
  });
  std::vector<int> got;
  while (auto value = receiver.receive_blocking()) got.push_back(*value);
  producer.join();
  ASSERT_EQ(got.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], i);
}

TEST(Channel, ClosingEndsAPendingBlockingReceive) {
  auto [sender, receiver] = make_channel<int>();
  std::thread closer([&receiver = receiver] { receiver.close(); });
  // Whether the close comes before or during the wait, the answer is none.
  EXPECT_EQ(receiver.receive_blocking(), std::nullopt);
  closer.join();
  EXPECT_FALSE(sender.send(1));
}

// A receiver that destroys its own executor as soon as the channel ends (as a
// worker thread with a private io_context does) while the last sender is
// dropped on another thread: the sender's wake-up must be over by then.
TEST(Channel, AReceiverMayEndItsExecutorOnceTheLastSenderIsGone) {
  for (int round = 0; round < 200; ++round) {
    auto [sender, receiver] = make_channel<int>();
    std::thread worker([receiver = std::move(receiver)]() mutable {
      std::optional<asio::io_context> io(std::in_place, 1);
      asio::co_spawn(*io, [&receiver]() -> asio::awaitable<void> {
        while (co_await receiver.receive()) {
        }
      }, asio::detached);
      io->run();
      io.reset();
    });
    std::thread dropper([sender = std::move(sender)]() mutable {
      sender.send(1);
      auto gone = std::move(sender);
    });
    dropper.join();
    worker.join();
  }
}
