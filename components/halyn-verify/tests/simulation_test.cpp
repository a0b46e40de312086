#include "halyn/verify/simulation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "halyn/verify/dag.hpp"
#include "halyn/verify/optimize.hpp"
#include "proposal_fixture.hpp"

namespace halyn_verify {
namespace {

using testing::proposal;
using testing::state;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace json = halyn_core::json;

constexpr const char* kWriteA1 = R"([{"id":"w","type":"state_write","parameters":{"key":"a","value":1}}])";

TEST(Simulate, AppliesEffectsUnlessTheActionFails) {
  struct Case {
    const char* actions;
    const char* initial;  // nullptr: none
    const char* result;
  };
  const Case cases[] = {
      {kWriteA1, nullptr, R"({"a":1})"},
      {kWriteA1, R"({"b":2})", R"({"a":1,"b":2})"},
      {"[]", nullptr, "{}"},
      {"[]", R"({"b":2})", R"({"b":2})"},
      {R"([{"id":"w","type":"state_write","parameters":{"key":"a","value":1},
            "preconditions":[{"key":"b","operator":"eq","value":3}]}])",
       R"({"b":2})", R"({"b":2})"},
      {R"([{"id":"w","type":"state_write","parameters":{"key":"a","value":1},"state_dependencies":["z"]}])", nullptr,
       "{}"},
      // No action limit: a long proposal is simulated in full.
      {R"([{"id":"1","type":"assertion","expected_effects":{"n":1}},{"id":"2","type":"assertion","expected_effects":{"m":2}}])",
       nullptr, R"({"m":2,"n":1})"},
  };
  for (const auto& c : cases) {
    std::optional<json::JsonMap> initial;
    if (c.initial) initial = state(c.initial);
    EXPECT_EQ(json::write(simulate(proposal(c.actions), initial ? &*initial : nullptr)), c.result) << c.actions;
  }
}

TEST(Equivalent, ComparesSimulatedStatesExactly) {
  const auto writes_ab = proposal(R"([{"id":"1","type":"state_write","parameters":{"key":"a","value":1}},
                                      {"id":"2","type":"state_write","parameters":{"key":"b","value":2}}])");
  const auto writes_ba = proposal(R"([{"id":"2","type":"state_write","parameters":{"key":"b","value":2}},
                                      {"id":"1","type":"state_write","parameters":{"key":"a","value":1}}])");
  const auto writes_a2 = proposal(R"([{"id":"1","type":"state_write","parameters":{"key":"a","value":2}}])");
  const auto writes_a1 = proposal(R"([{"id":"1","type":"state_write","parameters":{"key":"a","value":1}}])");
  const auto writes_a1f = proposal(R"([{"id":"1","type":"state_write","parameters":{"key":"a","value":1.0}}])");
  // Differs only when x is already there: the default probes include {"x":1,"y":2}.
  const auto needs_x = proposal(R"([{"id":"1","type":"state_write","parameters":{"key":"a","value":1},
                                     "preconditions":[{"key":"x","operator":"not_exists"}]}])");
  EXPECT_TRUE(equivalent(writes_ab, writes_ba));
  EXPECT_FALSE(equivalent(writes_a1, writes_a2));
  EXPECT_FALSE(equivalent(writes_a1, writes_a1f));
  EXPECT_FALSE(equivalent(writes_a1, needs_x));
  EXPECT_TRUE(equivalent(writes_a1, writes_a2, std::span<const json::JsonMap>{}));
  const json::JsonMap with_x[] = {state(R"({"x":0})")};
  EXPECT_FALSE(equivalent(writes_a1, needs_x, with_x));
  const json::JsonMap empty[] = {json::JsonMap{}};
  EXPECT_TRUE(equivalent(writes_a1, needs_x, empty));
}

TEST(Optimize, KeepsOnlyDependenciesOnProducedKeys) {
  const auto given = proposal(R"([
      {"id":"r","type":"assertion","state_dependencies":["a","b","c"],"metadata":{"m":1}},
      {"id":"w","type":"state_write","parameters":{"key":"b","value":1},"state_dependencies":["b","x","b"]},
      {"id":"s","type":"assertion","state_dependencies":["own"],"expected_effects":{"own":true}}])");
  const auto optimized = optimize(given);
  EXPECT_THAT(optimized.actions[0].state_dependencies, ElementsAre("b"));
  EXPECT_THAT(optimized.actions[1].state_dependencies, ElementsAre("b", "b"));
  auto expected = given;
  expected.actions[0].state_dependencies = {"b"};
  expected.actions[1].state_dependencies = {"b", "b"};
  EXPECT_EQ(json::write(optimized), json::write(expected));
  EXPECT_EQ(optimized.timestamp, given.timestamp);
}

TEST(TransitiveAncestors, OneForwardPass) {
  const auto chain = proposal(R"([{"id":"0","type":"assertion","expected_effects":{"a":1}},
                                   {"id":"1","type":"assertion","state_dependencies":["a"],"expected_effects":{"b":1}},
                                   {"id":"2","type":"assertion","state_dependencies":["b"]}])");
  EXPECT_THAT(dag::transitive_ancestors(chain.actions), ElementsAre(IsEmpty(), ElementsAre(0u), ElementsAre(0u, 1u)));
  EXPECT_THAT(dag::transitive_ancestors({}), IsEmpty());
}

}  // namespace
}  // namespace halyn_verify
