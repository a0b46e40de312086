#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "halyn/core/json_codec.hpp"
#include "halyn/memgine/eviction.hpp"

namespace eviction_test {

using halyn_memgine::ContextEpisode;
using halyn_memgine::EpisodeKind;
using halyn_memgine::EvictionPlan;
using halyn_memgine::plan_eviction;

constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

ContextEpisode episode(std::string id, EpisodeKind kind, std::uint64_t tokens, bool persisted = false,
                       bool pinned = false, std::uint64_t recency = 0) {
  return {std::move(id), kind, tokens, persisted, pinned, recency};
}

TEST(PlanEviction, DropsByPriorityRecencyAndIdUntilWithinBudget) {
  struct Case {
    std::string name;
    std::vector<ContextEpisode> episodes;
    std::uint64_t budget;
    std::vector<std::string> evicted;
    std::uint64_t retained;
    std::uint64_t pinned;
    bool within;
  };
  using K = EpisodeKind;
  const Case cases[] = {
      {"no episodes", {}, 0, {}, 0, 0, true},
      {"all within budget", {episode("a", K::observation, 10), episode("b", K::user_turn, 10)}, 20, {}, 20, 0, true},
      {"the probe",
       {episode("c", K::constraint, 50), episode("o", K::observation, 30, true), episode("r", K::agent_reasoning, 30),
        episode("u", K::user_turn, 30)},
       80, {"o", "r"}, 80, 50, true},
      {"pinned user turn stays",
       {episode("u", K::user_turn, 30, false, true), episode("o", K::observation, 30)}, 10, {"o"}, 30, 30, false},
      {"constraints alone over budget",
       {episode("c", K::constraint, 100), episode("a", K::action_result, 5), episode("u", K::user_turn, 5)}, 50,
       {"a", "u"}, 100, 100, false},
      {"episode without tokens is still reached",
       {episode("z", K::observation, 0), episode("u", K::user_turn, 10)}, 5, {"z", "u"}, 0, 0, true},
      {"priority order",
       {episode("u", K::user_turn, 1), episode("r", K::agent_reasoning, 1), episode("a", K::action_result, 1),
        episode("o", K::observation, 1, true)},
       0, {"o", "a", "r", "u"}, 0, 0, true},
      {"recency, then id bytes",
       {episode("b", K::observation, 1, false, false, 1), episode("c", K::observation, 1, false, false, 0),
        episode("a", K::observation, 1, false, false, 0), episode("B", K::observation, 1, false, false, 0)},
       0, {"B", "a", "c", "b"}, 0, 0, true},
      {"a large early episode stops the walk",
       {episode("big", K::observation, 100, true), episode("small", K::observation, 1, true)}, 50, {"big"}, 1, 0, true},
      {"a huge episode is not hidden by a wrapped total",
       {episode("huge", K::observation, kMax), episode("x", K::user_turn, 2)}, 10, {"huge"}, 2, 0, true},
      {"totals beyond 64 bits stop at the largest value",
       {episode("p", K::constraint, kMax), episode("q", K::constraint, kMax), episode("o", K::observation, 1)}, 10,
       {"o"}, kMax, kMax, false},
  };
  for (const auto& c : cases) {
    const EvictionPlan plan = plan_eviction(c.episodes, c.budget);
    EXPECT_EQ(plan.evicted, c.evicted) << c.name;
    EXPECT_EQ(plan.retained_tokens, c.retained) << c.name;
    EXPECT_EQ(plan.pinned_tokens, c.pinned) << c.name;
    EXPECT_EQ(plan.within_budget, c.within) << c.name;
  }
}

TEST(ContextEpisodeJson, ObjectAndArrayFormsWithDefaults) {
  struct Case {
    std::string text;
    std::string written;  // the episode written back
  };
  const Case cases[] = {
      {R"({"id":"a","kind":"user_turn","extra":1})",
       R"({"id":"a","kind":"user_turn","tokens":0,"persisted":false,"pinned":false,"recency":0})"},
      {R"(["a","observation",5,false,true])",
       R"({"id":"a","kind":"observation","tokens":5,"persisted":false,"pinned":true,"recency":0})"},
      {R"(["a","agent_reasoning"])",
       R"({"id":"a","kind":"agent_reasoning","tokens":0,"persisted":false,"pinned":false,"recency":0})"},
  };
  for (const auto& c : cases) {
    auto read = halyn_core::json::read<ContextEpisode>(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error().message;
    EXPECT_EQ(halyn_core::json::write(*read), c.written) << c.text;
  }
  // The array form puts `pinned` before `recency`.
  auto listed = halyn_core::json::read<std::vector<ContextEpisode>>(R"([["a","observation",5,false,true]])");
  ASSERT_TRUE(listed);
  EXPECT_TRUE((*listed)[0].pinned);
  EXPECT_EQ((*listed)[0].recency, 0u);
  EXPECT_EQ(plan_eviction(*listed, 0).evicted, std::vector<std::string>{});
}

}  // namespace eviction_test
