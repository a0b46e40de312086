#include "halyn/ir/action.hpp"

#include <gtest/gtest.h>

namespace {

using halyn_ir::Action;
using halyn_ir::ActionType;
using halyn_ir::effective_read_set;
using halyn_ir::effective_write_set;
using halyn_ir::StateAssumption;
using Keys = std::vector<std::string>;

Action reader(ActionType type, halyn_core::json::Json key) {
  Action a{.type = type};
  a.read_set = {"a", "a"};
  a.state_dependencies = {"a", "b"};
  a.assumptions = {StateAssumption{.key = "b"}, StateAssumption{.key = "c"}};
  a.parameters["key"] = std::move(key);
  return a;
}

TEST(EffectiveReadSet, AppendsNewKeysAfterTheDeclaredOnes) {
  EXPECT_EQ(effective_read_set(reader(ActionType::state_read, "d")), (Keys{"a", "a", "b", "c", "d"}));
  EXPECT_EQ(effective_read_set(reader(ActionType::state_read, 5)), (Keys{"a", "a", "b", "c"}));
  EXPECT_EQ(effective_read_set(reader(ActionType::state_write, "d")), (Keys{"a", "a", "b", "c"}));
  EXPECT_EQ(effective_read_set(reader(ActionType::state_read, "b")), (Keys{"a", "a", "b", "c"}));
}

TEST(EffectiveWriteSet, AppendsEffectKeysAndTheWriteKey) {
  Action a{.type = ActionType::state_write};
  a.write_set = {"x"};
  a.expected_effects = {{"x", 1}, {"y", 2}};
  a.parameters["key"] = "z";
  EXPECT_EQ(effective_write_set(a), (Keys{"x", "y", "z"}));
  a.type = ActionType::tool_call;
  EXPECT_EQ(effective_write_set(a), (Keys{"x", "y"}));
}

TEST(EffectiveSets, AreEmptyWithoutKeyInformation) {
  const Action a{.type = ActionType::assertion};
  EXPECT_TRUE(effective_read_set(a).empty());
  EXPECT_TRUE(effective_write_set(a).empty());
}

}  // namespace
