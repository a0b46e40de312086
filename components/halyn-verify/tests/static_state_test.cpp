#include "halyn/verify/static_state.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "proposal_fixture.hpp"

namespace halyn_verify {
namespace {

using testing::read_ok;
namespace json = halyn_core::json;

TEST(ApplyActionEffects, WritesKeyThenExpectedEffects) {
  struct Case {
    const char* action;
    const char* state_after;
  };
  const Case cases[] = {
      {R"({"type":"state_write","parameters":{"key":"a"}})", R"({"a":null})"},
      {R"({"type":"state_write","parameters":{"key":"a","value":1}})", R"({"a":1})"},
      {R"({"type":"state_write","parameters":{"key":7,"value":1},"expected_effects":{"b":true}})", R"({"b":true})"},
      {R"({"type":"state_write","parameters":{"value":1}})", R"({})"},
      {R"({"type":"state_write","parameters":{"key":"a","value":1},"expected_effects":{"a":2}})", R"({"a":2})"},
      {R"({"type":"tool_call","tool":"t","parameters":{"key":"a","value":1},"expected_effects":{"out":"x"}})",
       R"({"out":"x"})"},
      {R"({"type":"tool_call","tool":"t"})", R"({})"},
      {R"({"type":"state_read","parameters":{"key":"a"},"expected_effects":{"r":[1]}})", R"({"r":[1]})"},
  };
  for (const auto& c : cases) {
    StaticState state;
    apply_action_effects(read_ok<halyn_ir::Action>(c.action), state);
    EXPECT_EQ(json::write(state.values), c.state_after) << c.action;
  }
}

TEST(StaticState, UnknownKeysArePresentButUndecidable) {
  StaticState state;
  state.unknown_keys.insert("u");
  EXPECT_TRUE(state.is_unknown("u"));
  EXPECT_FALSE(state.exists("u"));
  EXPECT_FALSE(state.key_exists("u"));
  EXPECT_EQ(state.get_value("u"), std::nullopt);
  // Every precondition on an unknown key passes except not_exists.
  for (const char* op : {"eq", "gt", "contains", "exists"}) {
    EXPECT_TRUE(halyn_ir::check_precondition({"u", op, 1, ""}, state).has_value()) << op;
  }
  EXPECT_FALSE(halyn_ir::check_precondition({"u", "not_exists", nullptr, ""}, state).has_value());

  state.set("u", 3);
  EXPECT_FALSE(state.is_unknown("u"));
  EXPECT_TRUE(state.exists("u"));
  EXPECT_EQ(state.get_value("u"), json::Json(3));
  EXPECT_EQ(state.get_value("never"), std::nullopt);
  EXPECT_FALSE(state.key_exists("never"));
}

TEST(ValueMatchesType, JsonSchemaTypes) {
  struct Case {
    const char* value;
    const char* type;
    bool matches;
  };
  const Case cases[] = {
      {"1.0", "integer", true},  {"1.5", "integer", false}, {"-3", "integer", true},   {"1e300", "integer", true},
      {"3", "number", true},     {"2.5", "number", true},   {"true", "number", false}, {"\"x\"", "Integer", true},
      {"[]", "int", true},       {"null", "", true},        {"null", "null", true},    {"0", "null", false},
      {"false", "boolean", true}, {"\"x\"", "string", true}, {"{}", "array", false},   {"[]", "array", true},
      {"{}", "object", true},    {"[]", "object", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value_matches_type(read_ok<json::Json>(c.value), c.type), c.matches) << c.value << " " << c.type;
  }
  EXPECT_FALSE(value_matches_type(json::Json(std::numeric_limits<double>::infinity()), "integer"));
  EXPECT_FALSE(value_matches_type(json::Json(std::numeric_limits<double>::quiet_NaN()), "integer"));
}

}  // namespace
}  // namespace halyn_verify
