#include "halyn/core/concurrent_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace concurrent_map_test {

using halyn_core::ConcurrentMap;

TEST(ConcurrentMap, InsertFindTakeAndList) {
  ConcurrentMap<int> map;
  EXPECT_TRUE(map.insert("a", 1));
  EXPECT_TRUE(map.insert("", 2));
  EXPECT_FALSE(map.insert("a", 3)) << "a taken id keeps its value";
  EXPECT_EQ(map.find("a"), 1);
  EXPECT_EQ(map.find("A"), std::nullopt) << "ids compare exactly";
  EXPECT_TRUE(map.contains(""));
  auto ids = map.ids();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"", "a"}));
  EXPECT_EQ(map.take("a"), 1);
  EXPECT_EQ(map.take("a"), std::nullopt);
  EXPECT_FALSE(map.contains("a"));
  EXPECT_EQ(map.ids(), std::vector<std::string>{""});
}

// A value whose destruction looks its own id up again: destroyed with the
// segment locked, that would deadlock.
struct LooksUpOnDestruction {
  std::function<void()> on_destroy;
  ~LooksUpOnDestruction() {
    if (on_destroy) on_destroy();
  }
};

TEST(ConcurrentMap, ATakenValueIsDestroyedOutsideTheLock) {
  ConcurrentMap<std::shared_ptr<LooksUpOnDestruction>> map;
  bool present_at_destruction = true;
  auto value = std::make_shared<LooksUpOnDestruction>();
  value->on_destroy = [&] { present_at_destruction = map.contains("x"); };
  ASSERT_TRUE(map.insert("x", std::move(value)));
  map.take("x");
  EXPECT_FALSE(present_at_destruction);
}

TEST(ConcurrentMap, ThreadsAtOnceLoseNothingAndTakeEachEntryOnce) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  ConcurrentMap<int> map;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&map, t] {
      for (int i = 0; i < kPerThread; ++i) map.insert(std::to_string(t * kPerThread + i), i);
    });
  }
  for (auto& thread : threads) thread.join();
  threads.clear();
  ASSERT_EQ(map.ids().size(), static_cast<std::size_t>(kThreads * kPerThread));
  // Every thread tries to take every id, listing as it goes: each id is
  // taken by exactly one of them.
  std::atomic<int> taken{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&map, &taken] {
      for (int i = 0; i < kThreads * kPerThread; ++i) {
        if (map.take(std::to_string(i))) taken.fetch_add(1);
        if (i % 100 == 0) map.ids();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(taken.load(), kThreads * kPerThread);
  EXPECT_TRUE(map.ids().empty());
}

}  // namespace concurrent_map_test
