#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "halyn/core/stable_merge.hpp"

namespace halyn_core {
namespace stable_merge_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Higher first; a NaN is neither before nor after anything.
bool higher_before(const std::pair<double, int>& a, const std::pair<double, int>& b) {
  return !std::isnan(a.first) && !std::isnan(b.first) && a.first > b.first;
}

std::vector<int> tags_of(const std::vector<std::pair<double, int>>& items) {
  std::vector<int> tags;
  for (const auto& item : items) tags.push_back(item.second);
  return tags;
}

TEST(StableMergeSort, OrdersByThePredicateAndKeepsTiesInInputOrder) {
  struct Case {
    const char* name;
    std::vector<double> scores;  // tagged 0, 1, 2, ... in this order
    std::vector<int> expected_tags;
  };
  const Case cases[] = {
      {"empty", {}, {}},
      {"one", {0.5}, {0}},
      {"already ordered", {0.9, 0.5, 0.1}, {0, 1, 2}},
      {"reversed", {0.1, 0.5, 0.9}, {2, 1, 0}},
      {"ties keep their order", {0.5, 0.9, 0.5, 0.9, 0.5}, {1, 3, 0, 2, 4}},
      {"odd length", {0.3, 0.1, 0.4, 0.1, 0.5, 0.9, 0.2}, {5, 4, 2, 0, 6, 1, 3}},
      {"only NaNs stay where they are", {kNaN, kNaN, kNaN}, {0, 1, 2}},
      {"a leading NaN stays first, the numbers after it descend", {kNaN, 0.1, 0.9}, {0, 2, 1}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<double, int>> items;
    for (std::size_t i = 0; i < c.scores.size(); ++i) items.emplace_back(c.scores[i], static_cast<int>(i));
    stable_merge_sort(items, higher_before);
    EXPECT_EQ(tags_of(items), c.expected_tags) << c.name;
  }
}

TEST(StableMergeSort, MatchesTheStandardStableSortUnderAStrictWeakOrder) {
  std::vector<std::pair<int, int>> items;
  for (int i = 0; i < 1000; ++i) items.emplace_back((i * 7919) % 37, i);
  auto expected = items;
  auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::stable_sort(expected.begin(), expected.end(), by_key);
  stable_merge_sort(items, by_key);
  EXPECT_EQ(items, expected);
}

// Many NaNs among the numbers: the predicate is no order at all, yet every
// element comes out exactly once (under the sanitizers this also shows that
// nothing is read outside the vector).
TEST(StableMergeSort, KeepsEveryElementWhenThePredicateIsNoOrder) {
  std::vector<std::pair<double, int>> items;
  for (int i = 0; i < 777; ++i) items.emplace_back(i % 3 == 0 ? kNaN : std::sin(i), i);
  stable_merge_sort(items, higher_before);
  auto tags = tags_of(items);
  std::sort(tags.begin(), tags.end());
  for (int i = 0; i < 777; ++i) ASSERT_EQ(tags[static_cast<std::size_t>(i)], i);
}

TEST(StableMergeSort, MovesElementsThatCannotBeCopied) {
  std::vector<std::unique_ptr<std::string>> items;
  for (const char* text : {"c", "a", "b"}) items.push_back(std::make_unique<std::string>(text));
  stable_merge_sort(items, [](const auto& a, const auto& b) { return *a < *b; });
  EXPECT_EQ(*items[0] + *items[1] + *items[2], "abc");
}

}  // namespace stable_merge_test
}  // namespace halyn_core
