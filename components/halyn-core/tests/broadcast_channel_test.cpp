#include "halyn/core/broadcast_channel.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace halyn_core {
namespace {

std::vector<int> drain(BroadcastChannel<int>::Subscription& subscription) {
  std::vector<int> seen;
  while (auto value = subscription.try_receive()) seen.push_back(*value);
  return seen;
}

std::vector<int> range(int from, int to) {
  std::vector<int> out;
  for (int i = from; i < to; ++i) out.push_back(i);
  return out;
}

TEST(BroadcastChannel, ALaggardLosesTheOldestValuesAndCountsThem) {
  BroadcastChannel<int> channel(256);
  auto prompt = channel.subscribe();
  auto laggard = channel.subscribe();
  std::vector<int> prompt_seen;
  for (int i = 0; i < 300; ++i) {
    EXPECT_TRUE(channel.publish(i));
    prompt_seen.push_back(prompt.try_receive().value());
  }
  EXPECT_EQ(prompt_seen, range(0, 300));
  EXPECT_EQ(prompt.lost(), 0u);

  EXPECT_EQ(drain(laggard), range(44, 300));
  EXPECT_EQ(laggard.lost(), 44u);
  channel.publish(300);
  EXPECT_EQ(drain(laggard), range(300, 301));
  EXPECT_EQ(laggard.lost(), 44u);
}

TEST(BroadcastChannel, ValuesPublishedWithNobodySubscribedAreNotKept) {
  BroadcastChannel<int> channel(4);
  EXPECT_FALSE(channel.publish(1));
  auto late = channel.subscribe();
  EXPECT_FALSE(late.try_receive().has_value());
  channel.publish(2);
  EXPECT_EQ(drain(late), range(2, 3));
  EXPECT_EQ(late.lost(), 0u);
}

TEST(BroadcastChannel, ASubscriberSeesOnlyWhatFollowsItsSubscription) {
  BroadcastChannel<int> channel(4);
  auto first = channel.subscribe();
  channel.publish(0);
  auto second = channel.subscribe();
  channel.publish(1);
  EXPECT_EQ(drain(first), range(0, 2));
  EXPECT_EQ(drain(second), range(1, 2));
}

// Under the thread sanitizer: publishers race a reader; every value is
// either seen, in each publisher's order, or counted as lost.
TEST(BroadcastChannel, ConcurrentPublishersAndAReaderAccountForEveryValue) {
  constexpr int kPublishers = 4;
  constexpr int kEach = 2000;
  BroadcastChannel<int> channel(16);
  auto reader = channel.subscribe();
  std::vector<int> seen;
  std::vector<std::thread> publishers;
  for (int p = 0; p < kPublishers; ++p)
    publishers.emplace_back([&channel, p] {
      for (int i = 0; i < kEach; ++i) channel.publish(p * kEach + i);
    });
  std::thread reading([&] {
    for (int i = 0; i < kPublishers * kEach; ++i)
      if (auto value = reader.try_receive()) seen.push_back(*value);
  });
  for (auto& publisher : publishers) publisher.join();
  reading.join();
  for (auto value : drain(reader)) seen.push_back(value);

  EXPECT_EQ(seen.size() + reader.lost(), static_cast<std::size_t>(kPublishers * kEach));
  std::vector<int> last(kPublishers, -1);
  for (int value : seen) {
    int p = value / kEach;
    EXPECT_GT(value, last[p]);
    last[p] = value;
  }
}

}  // namespace
}  // namespace halyn_core
