#include "halyn/core/saturating.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>

namespace saturating_test {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

struct Case {
  std::uint64_t before;
  std::uint64_t amount;
  std::uint64_t after;
};

constexpr Case kCases[] = {
    {0, 0, 0},
    {1, 2, 3},
    {kMax - 1, 1, kMax},
    {kMax - 1, 2, kMax},
    {1, kMax, kMax},
    {kMax, kMax, kMax},
};

TEST(Saturating, SumsStopAtTheLargestValue) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.before << " + " << c.amount);
    EXPECT_EQ(halyn_core::saturating_add(c.before, c.amount), c.after);
    std::atomic<std::uint64_t> counter(c.before);
    EXPECT_EQ(halyn_core::saturating_fetch_add(counter, c.amount), c.before);
    EXPECT_EQ(counter.load(), c.after);
  }
}

TEST(Saturating, NarrowTypesStopAtTheirOwnLargestValue) {
  constexpr std::uint32_t kMax32 = std::numeric_limits<std::uint32_t>::max();
  static_assert(halyn_core::saturating_add(kMax32, 1) == kMax32);
  std::atomic<std::uint32_t> counter(kMax32);
  halyn_core::saturating_fetch_add(counter, 1);
  EXPECT_EQ(counter.load(), kMax32);
}

}  // namespace saturating_test
