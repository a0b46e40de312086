#include "halyn/policy/policy_engine.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "action_fixture.hpp"

namespace halyn_policy {
namespace {

using testing::action_of;

TEST(PolicyEngine, WithoutChecksNothingIsRefused) {
  const PolicyEngine engine;
  const halyn_state::StateStore state;
  EXPECT_TRUE(engine.check(action_of(R"({"id":"a1","type":"tool_call","tool":"rm"})"), state).empty());
}

TEST(PolicyEngine, EveryCheckRunsAndAThrowingOneBecomesAViolation) {
  PolicyEngine engine;
  int first_runs = 0;
  engine.add("first", "never objects", [&](const halyn_ir::Action&, const halyn_state::StateStore&) {
    ++first_runs;
    return std::optional<std::string>();
  });
  engine.add("second", "objects", [](const halyn_ir::Action& a, const halyn_state::StateStore&) {
    return std::optional<std::string>("no " + *a.tool);
  });
  engine.add("third", "fails", [](const halyn_ir::Action&, const halyn_state::StateStore&) -> std::optional<std::string> {
    throw std::runtime_error("boom");
  });
  const halyn_state::StateStore state;
  const auto violations = engine.check(action_of(R"({"id":"a7","type":"tool_call","tool":"rm"})"), state);
  EXPECT_EQ(first_runs, 1);
  EXPECT_EQ(violations, (std::vector<PolicyViolation>{{"second", "a7", "no rm"},
                                                      {"third", "a7", "policy 'third' panicked during check"}}));
}

TEST(PolicyEngine, ANameAddedTwiceRunsTwiceAndRemoveDropsBoth) {
  PolicyEngine engine;
  auto refuse = [](const halyn_ir::Action&, const halyn_state::StateStore&) { return std::optional<std::string>("x"); };
  engine.add("dup", "one", refuse);
  engine.add("dup", "two", refuse);
  engine.add("other", "three", refuse);
  const halyn_state::StateStore state;
  EXPECT_EQ(engine.check(action_of(R"({"id":"a","type":"state_read"})"), state).size(), 3u);
  EXPECT_EQ(engine.remove("dup"), 2u);
  EXPECT_EQ(engine.check(action_of(R"({"id":"a","type":"state_read"})"), state),
            (std::vector<PolicyViolation>{{"other", "a", "x"}}));
}

}  // namespace
}  // namespace halyn_policy
