#include "halyn/core/channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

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
