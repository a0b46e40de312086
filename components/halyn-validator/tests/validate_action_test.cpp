// validate_action: which checks run, in which order, with which texts.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "halyn/core/json_codec.hpp"
#include "halyn/validator/validate_action.hpp"

namespace halyn_validator {
namespace {

namespace json = halyn_core::json;
using json::Json;

// Real state: every key is known.
class MapState final : public halyn_ir::StateView {
 public:
  std::map<std::string, Json, std::less<>> values;
  std::optional<Json> get_value(std::string_view key) const override {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  bool key_exists(std::string_view key) const override { return values.contains(key); }
  bool is_unknown(std::string_view) const override { return false; }
};

ToolRegistry registry(std::vector<std::pair<std::string, std::string>> tools) {
  ToolRegistry r;
  for (auto& [name, schema] : tools) {
    halyn_ir::ToolSchema s;
    s.name = name;
    s.parameters = *json::parse(schema);
    r.emplace(name, std::move(s));
  }
  return r;
}

std::vector<std::string> messages(std::string_view action_json, const ToolRegistry& tools, const MapState& state = {}) {
  auto action = json::read<halyn_ir::Action>(action_json);
  EXPECT_TRUE(action.has_value()) << action_json;
  ValidationResult result = validate_action(*action, state, tools);
  std::vector<std::string> out;
  for (const auto& e : result.errors) {
    EXPECT_EQ(e.action_id, result.action_id);
    out.push_back(e.message);
  }
  EXPECT_EQ(result.action_id, action->id);
  return out;
}

using Messages = std::vector<std::string>;

struct Case {
  const char* name;
  const char* schema;  // of tool "t"
  const char* parameters;
  Messages expected;
};

class ParameterChecks : public ::testing::TestWithParam<Case> {};

TEST_P(ParameterChecks, ReportInOrder) {
  const Case& c = GetParam();
  auto tools = registry({{"t", c.schema}});
  std::string action = std::string(R"({"id":"a1","type":"tool_call","tool":"t","parameters":)") + c.parameters + "}";
  EXPECT_EQ(messages(action, tools), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Schemas, ParameterChecks,
    ::testing::Values(
        Case{"missing required under an object schema: step 2, then step 3 at the empty path",
             R"({"type":"object","required":["name"]})", "{}",
             {"missing required parameter 'name' for tool 't'",
              R"(tool 't' parameter validation: "name" is a required property (at ))"}},
        Case{"non-string required entries are skipped by step 2 only", R"({"required":[1,"a",null]})", "{}",
             {"missing required parameter 'a' for tool 't'",
              R"(tool 't' parameter validation: "a" is a required property (at ))"}},
        Case{"one-member schema runs both steps", R"({"required":["a"]})", R"({"b":1})",
             {"missing required parameter 'a' for tool 't'",
              R"(tool 't' parameter validation: "a" is a required property (at ))"}},
        Case{"the empty schema accepts anything", "{}", R"({"x":[1,{}]})", {}},
        Case{"a true schema is not checked", "true", R"({"x":1})", {}},
        Case{"a null schema is not checked", "null", R"({"x":1})", {}},
        Case{"two failing constraints on one member", R"({"properties":{"name":{"type":"string","minLength":3,"pattern":"^[a-z]+$"}}})",
             R"({"name":"A"})",
             {R"(tool 't' parameter validation: "A" is shorter than 3 characters (at /name))",
              R"(tool 't' parameter validation: "A" does not match "^[a-z]+$" (at /name))"}},
        Case{"nested element path", R"({"properties":{"items":{"items":{"type":"integer"}}}})", R"({"items":["x"]})",
             {R"(tool 't' parameter validation: "x" is not of type "integer" (at /items/0))"}},
        Case{"a schema that does not compile validates nothing", R"({"required":["a"],"minimum":"low"})", "{}",
             {"missing required parameter 'a' for tool 't'",
              R"(tool 't' has an invalid registered JSON Schema: "minimum" at '#' must be a number)"}},
        Case{"valid parameters", R"({"type":"object","properties":{"n":{"type":"integer"}},"required":["n"]})",
             R"({"n":3})", {}}));

TEST(ValidateAction, WithoutToolOrChecksHasNoErrors) {
  EXPECT_EQ(messages(R"({"id":"a","type":"state_read","parameters":{"key":"k"}})", {}), Messages{});
}

TEST(ValidateAction, EmptyRegistryRegistersNothing) {
  EXPECT_EQ(messages(R"({"id":"a","type":"tool_call","tool":"Search",
                         "compensation":{"type":"tool","tool":"undo","parameters":{}}})",
                     {}),
            (Messages{"tool 'Search' is not registered", "compensation tool 'undo' is not registered"}));
}

TEST(ValidateAction, ToolNamesMatchExactly) {
  auto tools = registry({{"search", R"({"required":["q"]})"}});
  EXPECT_EQ(messages(R"({"id":"a","type":"tool_call","tool":"Search"})", tools), Messages{"tool 'Search' is not registered"});
}

TEST(ValidateAction, ActionRefCompensationIsNeverReported) {
  EXPECT_EQ(messages(R"({"id":"a","type":"state_write","parameters":{"key":"k","value":1},
                         "compensation":{"type":"action_ref","action_id":"nowhere"}})",
                     {}),
            Messages{});
}

TEST(ValidateAction, PreconditionAndDependencyOnOneMissingKeyGiveTwoErrors) {
  MapState state;
  state.values["present"] = 1;
  EXPECT_EQ(messages(R"({"id":"a","type":"state_read","parameters":{"key":"k"},
                         "preconditions":[{"key":"k","operator":"exists"},{"key":"present","operator":"eq","value":1}],
                         "state_dependencies":["k","present"]})",
                     {}, state),
            (Messages{"key 'k' does not exist", "state dependency 'k' not found"}));
}

TEST(ValidateAction, EveryCheckRunsInOrder) {
  auto tools = registry({{"t", R"({"required":["a"]})"}});
  EXPECT_EQ(messages(R"({"id":"a","type":"tool_call","tool":"t","compensation":{"type":"tool","tool":"gone"},
                         "preconditions":[{"key":"x","operator":"eq","value":1}],"state_dependencies":["y"]})",
                     tools),
            (Messages{"missing required parameter 'a' for tool 't'",
                      R"(tool 't' parameter validation: "a" is a required property (at ))",
                      "compensation tool 'gone' is not registered", "key 'x' has no value",
                      "state dependency 'y' not found"}));
}

TEST(ParametersToValue, CopiesEveryEntryIntoOneObject) {
  json::JsonMap parameters{{"b", Json::array({1, 2})}, {"a", Json("x")}};
  EXPECT_EQ(json::write(parameters_to_value(parameters)), R"({"a":"x","b":[1,2]})");
  EXPECT_EQ(json::write(parameters_to_value({})), "{}");
}

}  // namespace
}  // namespace halyn_validator
