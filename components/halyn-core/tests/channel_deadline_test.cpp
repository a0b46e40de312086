// The blocking receive with a deadline: a value, the end of the stream, or
// the deadline passing with the channel still open.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "halyn/core/channel.hpp"

namespace channel_deadline_test {

using std::chrono::steady_clock;

TEST(ChannelDeadline, AnswersAValueTheEndOrNoneAtTheDeadline) {
  {
    auto [sender, receiver] = halyn_core::make_channel<int>();
    sender.send(7);
    EXPECT_EQ(receiver.receive_blocking(steady_clock::now() - std::chrono::seconds(1)), std::optional<int>(7));
  }
  {
    auto [sender, receiver] = halyn_core::make_channel<int>();
    auto deadline = steady_clock::now() + std::chrono::milliseconds(20);
    EXPECT_EQ(receiver.receive_blocking(deadline), std::nullopt);
    EXPECT_GE(steady_clock::now(), deadline);
    // Still open: a later value arrives.
    EXPECT_TRUE(sender.send(8));
    EXPECT_EQ(receiver.receive_blocking(steady_clock::now() + std::chrono::hours(1)), std::optional<int>(8));
  }
  {
    auto channel = halyn_core::make_channel<int>();
    auto receiver = std::move(channel.second);
    { auto gone = std::move(channel.first); }
    // Every sender gone: answered at once, long before the deadline.
    EXPECT_EQ(receiver.receive_blocking(steady_clock::now() + std::chrono::hours(1)), std::nullopt);
  }
}

}  // namespace channel_deadline_test
