#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <limits>

#include "halyn/core/saturating.hpp"

namespace saturating_test {

namespace sat = halyn_core::saturating;

constexpr std::uint64_t kU = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// One row: the operands and the three results.
template <class T>
struct Case {
  const char* name;
  T a;
  T b;
  T sum;
  T difference;
  T product;
};

TEST(Saturating, UnsignedResultsStopAtTheEndsOfTheRange) {
  for (const auto& c : std::initializer_list<Case<std::uint64_t>>{
           {"small figures are exact", 7, 5, 12, 2, 35},
           {"zero", 0, 0, 0, 0, 0},
           {"a difference below zero is zero", 5, 7, 12, 0, 35},
           {"the largest sum that fits", kU - 1, 1, kU, kU - 2, kU - 1},
           {"one past the largest sum", kU, 1, kU, kU - 1, kU},
           {"both operands the largest", kU, kU, kU, 0, kU},
           {"a product one past the range", std::uint64_t{1} << 32, std::uint64_t{1} << 32, (std::uint64_t{1} << 33),
            0, kU},
           {"a product of zero and the largest", 0, kU, kU, 0, 0},
       }) {
    EXPECT_EQ(sat::add(c.a, c.b), c.sum) << c.name;
    EXPECT_EQ(sat::sub(c.a, c.b), c.difference) << c.name;
    EXPECT_EQ(sat::mul(c.a, c.b), c.product) << c.name;
  }
}

TEST(Saturating, SignedResultsGoToTheEndTheExactResultLiesBeyond) {
  for (const auto& c : std::initializer_list<Case<std::int64_t>>{
           {"small figures are exact", 7, -5, 2, 12, -35},
           {"past the top", kMax, 1, kMax, kMax - 1, kMax},
           {"past the bottom", kMin, -1, kMin, kMin + 1, kMax},
           {"a difference past the top", kMax, -1, kMax - 1, kMax, kMin + 1},
           {"a difference past the bottom", kMin, 1, kMin + 1, kMin, kMin},
           {"a negative product past the bottom", kMax, -2, kMax - 2, kMax, kMin},
       }) {
    EXPECT_EQ(sat::add(c.a, c.b), c.sum) << c.name;
    EXPECT_EQ(sat::sub(c.a, c.b), c.difference) << c.name;
    EXPECT_EQ(sat::mul(c.a, c.b), c.product) << c.name;
  }
}

static_assert(sat::add(std::uint64_t{2}, std::uint64_t{3}) == 5, "usable in constant expressions");

struct CounterCase {
  std::uint64_t before;
  std::uint64_t amount;
  std::uint64_t after;
};

constexpr CounterCase kCounterCases[] = {
    {0, 0, 0},
    {1, 2, 3},
    {kU - 1, 1, kU},
    {kU - 1, 2, kU},
    {1, kU, kU},
    {kU, kU, kU},
};

TEST(Saturating, SumsStopAtTheLargestValue) {
  for (const CounterCase& c : kCounterCases) {
    SCOPED_TRACE(testing::Message() << c.before << " + " << c.amount);
    EXPECT_EQ(sat::add(c.before, c.amount), c.after);
    std::atomic<std::uint64_t> counter(c.before);
    EXPECT_EQ(sat::fetch_add(counter, c.amount), c.before);
    EXPECT_EQ(counter.load(), c.after);
  }
}

TEST(Saturating, NarrowTypesStopAtTheirOwnLargestValue) {
  constexpr std::uint32_t kU32 = std::numeric_limits<std::uint32_t>::max();
  static_assert(sat::add(kU32, 1) == kU32);
  std::atomic<std::uint32_t> counter(kU32);
  sat::fetch_add(counter, 1);
  EXPECT_EQ(counter.load(), kU32);
}

TEST(Saturating, RealsTruncateIntoTheCountRange) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
  const struct {
    double value;
    std::uint64_t count;
  } cases[] = {{2.9, 2},   {0.0, 0}, {-3.5, 0}, {std::numeric_limits<double>::quiet_NaN(), 0},
               {1e300, kU64Max}, {kInf, kU64Max}, {-kInf, 0}};
  for (const auto& c : cases) EXPECT_EQ(sat::truncate_to_u64(c.value), c.count) << c.value;
}

TEST(Saturating, RealsTruncateIntoTheSignedRange) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const struct {
    double value;
    std::int64_t count;
  } cases[] = {{2.9, 2},        {-2.9, -2},          {std::numeric_limits<double>::quiet_NaN(), 0},
               {9.3e18, kMax},  {9223372036854775808.0, kMax}, {-9223372036854775808.0, kMin},
               {-1e300, kMin},  {kInf, kMax},       {-kInf, kMin}};
  for (const auto& c : cases) EXPECT_EQ(sat::truncate_to_i64(c.value), c.count) << c.value;
}

}  // namespace saturating_test
