#include "halyn/multi/mailbox.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "halyn/core/runtime.hpp"

namespace mailbox_test {

using halyn_core::block_on;
using halyn_core::TrySendOutcome;
using halyn_core::json::Json;
using halyn_multi::Mailbox;
using halyn_multi::Message;
using halyn_multi::MessageReceiver;

Message note(std::string topic) {
  Message message;
  message.sender = "lead";
  message.topic = std::move(topic);
  message.payload = Json::object();
  return message;
}

// Delivers to whatever is registered under `name` now; false when nothing is.
bool deliver(Mailbox& mailbox, std::string name, std::string topic) {
  auto sender = block_on(mailbox.sender(std::move(name)));
  return sender && sender->try_send(note(std::move(topic))) == TrySendOutcome::sent;
}

// The topics queued for `receiver` until the end of its messages.
std::vector<std::string> topics_to_the_end(MessageReceiver& receiver) {
  std::vector<std::string> topics;
  while (auto message = block_on(receiver.receive())) topics.push_back(message->topic);
  return topics;
}

TEST(Mailbox, RegisteringANameAgainEndsTheOldChannel) {
  Mailbox mailbox;
  auto first = block_on(mailbox.register_agent("a"));
  ASSERT_TRUE(deliver(mailbox, "a", "before"));
  auto second = block_on(mailbox.register_agent("a"));
  ASSERT_TRUE(deliver(mailbox, "a", "after"));

  EXPECT_EQ(topics_to_the_end(first), std::vector<std::string>{"before"});
  auto delivered = second.try_receive();
  ASSERT_TRUE(delivered);
  EXPECT_EQ(delivered->topic, "after");
  EXPECT_EQ(delivered->sender, "lead");
  EXPECT_FALSE(second.try_receive());
}

TEST(Mailbox, UnregisteringEndsTheChannelAndForgetsTheName) {
  Mailbox mailbox;
  auto receiver = block_on(mailbox.register_agent("a"));
  auto other = block_on(mailbox.register_agent("b"));
  ASSERT_TRUE(deliver(mailbox, "a", "last"));
  block_on(mailbox.unregister_agent("a"));
  block_on(mailbox.unregister_agent("never registered"));

  EXPECT_EQ(topics_to_the_end(receiver), std::vector<std::string>{"last"});
  EXPECT_FALSE(block_on(mailbox.sender("a")));
  EXPECT_TRUE(deliver(mailbox, "b", "still here"));
}

TEST(Mailbox, ChannelsHoldSixtyFourMessages) {
  Mailbox mailbox;
  EXPECT_EQ(mailbox.bound(), 64u);
  auto receiver = block_on(mailbox.register_agent("a"));
  auto sender = block_on(mailbox.sender("a"));
  ASSERT_TRUE(sender);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(sender->try_send(note("n")), TrySendOutcome::sent) << i;
  EXPECT_EQ(sender->try_send(note("65th")), TrySendOutcome::full);
  ASSERT_TRUE(receiver.try_receive());
  EXPECT_EQ(sender->try_send(note("room again")), TrySendOutcome::sent);
}

// Registrations from many threads at once leave one channel per name.
TEST(Mailbox, ConcurrentRegistrationsKeepOneEntryPerName) {
  Mailbox mailbox;
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<std::optional<MessageReceiver>> receivers(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      receivers[i].emplace(block_on(mailbox.register_agent(i % 2 == 0 ? "even" : "odd")));
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(deliver(mailbox, "even", "e"));
  ASSERT_TRUE(deliver(mailbox, "odd", "o"));
  int open = 0;
  for (auto& receiver : receivers) {
    if (receiver->try_receive()) ++open;
  }
  EXPECT_EQ(open, 2);
}

}  // namespace mailbox_test
