#include <gtest/gtest.h>

#include "halyn/ir/action.hpp"
#include "json_testing.hpp"

namespace {

using namespace halyn_ir::testing;
using halyn_ir::Action;
using halyn_ir::ActionType;
using halyn_ir::FailureBehavior;
using halyn_ir::ActionRefCompensation;
using halyn_ir::Reversibility;
using halyn_ir::ToolCompensation;
using halyn_ir::ToolInvocationMode;

bool is_short_id(const std::string& id) {
  return id.size() == 12 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(ActionJson, TypeAloneReadsWithEveryDefault) {
  const Action a = read_ok<Action>(R"({"type": "tool_call"})");
  EXPECT_TRUE(is_short_id(a.id)) << a.id;
  EXPECT_EQ(a.type, ActionType::tool_call);
  EXPECT_FALSE(a.tool);
  EXPECT_FALSE(a.compensation);
  EXPECT_FALSE(a.timeout_ms);
  EXPECT_EQ(a.invocation_mode, ToolInvocationMode::one_shot);
  EXPECT_EQ(a.reversibility, Reversibility::irreversible);
  EXPECT_EQ(a.failure_behavior, FailureBehavior::abort);
  EXPECT_FALSE(a.idempotent);
  EXPECT_EQ(a.max_retries, 3u);
  EXPECT_EQ(json::write(a), R"({"id":")" + a.id +
                                R"(","type":"tool_call","parameters":{},"preconditions":[],"expected_effects":{},)"
                                R"("state_dependencies":[],"read_set":[],"write_set":[],"assumptions":[],)"
                                R"("invocation_mode":"one_shot","reversibility":"irreversible","idempotent":false,)"
                                R"("max_retries":3,"failure_behavior":"abort","metadata":{}})");
  EXPECT_NE(read_ok<Action>(R"({"type": "tool_call"})").id, a.id);
}

TEST(ActionJson, ReadingFaults) {
  const std::string types = "expected one of `tool_call`, `state_write`, `state_read`, `assertion`";
  const ErrorCase cases[] = {
      {"{}", "missing field `type`"},
      {R"({"Type": "tool_call"})", "missing field `type`"},
      {"[]", "invalid length 1, expected struct Action with 18 elements"},
      {R"(["a1"])", "invalid length 1, expected struct Action with 18 elements"},
      {R"(["a1","tool_call",null,{},[],{},[],[],[],[],"one_shot","irreversible",null,false,3,"abort",null,{},1])",
       "invalid length 19, expected fewer elements in array"},
      {"true", "invalid type: boolean `true`, expected struct Action"},
      {R"({"type": "ToolCall"})", "unknown variant `ToolCall`, " + types},
      {R"({"type": "TOOL_CALL"})", "unknown variant `TOOL_CALL`, " + types},
      {R"({"type": "tool_call", "parameters": null})", "invalid type: null, expected a map"},
      {R"({"type": "tool_call", "max_retries": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"type": "tool_call", "max_retries": 1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"type": "tool_call", "max_retries": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"type": "tool_call", "timeout_ms": -5})", "invalid value: integer `-5`, expected u64"},
      {R"({"type": "tool_call", "timeout_ms": 1e3})", "invalid type: floating point `1000.0`, expected u64"},
      {R"({"type": "tool_call", "idempotent": null})", "invalid type: null, expected a boolean"},
      {R"({"type": "tool_call", "read_set": [1]})", "invalid type: integer `1`, expected a string"},
      {R"({"type": "tool_call", "invocation_mode": "Streaming"})",
       "unknown variant `Streaming`, expected one of `one_shot`, `streaming`, `long_running`"},
      {R"({"type": "tool_call", "failure_behavior": {"skip": 1}})", "invalid type: integer `1`, expected unit"},
      {R"({"type": "tool_call", "preconditions": [{"operator": "eq"}]})", "missing field `key`"},
      {R"({"type": "tool_call", "compensation": {"type": "tool"}})", "missing field `tool`"},
      {R"({"type": "tool_call", "assumptions": [{"key": "k", "read_version": 1.5}]})",
       "invalid type: floating point `1.5`, expected u64"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<Action>(c.text), c.message) << c.text;
  // Faults found in text name their place.
  EXPECT_EQ(read_error<Action>(R"({"type": "tool_call", "parameters": null})"),
            "invalid type: null, expected a map at line 1 column 40");
  EXPECT_EQ(read_error<Action>(R"({"type": "tool_call", "id": "a", "id": "b"})"),
            "duplicate field `id` at line 1 column 37");
  EXPECT_EQ(read_error<Action>(R"(["a","tool_call",null,{},[],{},[],[],[],[],"one_shot","irreversible",null,false,3,)"
                               R"("abort",null,{},1])"),
            "trailing characters at line 1 column 99");
}

TEST(ActionJson, AcceptedForms) {
  const Action short_array = read_ok<Action>(R"(["a1", "state_read"])");
  EXPECT_EQ(short_array.id, "a1");
  EXPECT_EQ(short_array.type, ActionType::state_read);
  EXPECT_EQ(short_array.max_retries, 3u);

  EXPECT_EQ(read_ok<Action>(R"({"type": {"state_read": null}})").type, ActionType::state_read);
  EXPECT_EQ(read_ok<Action>(R"({"type": "tool_call", "failure_behavior": {"skip": null}})").failure_behavior,
            FailureBehavior::skip);
  EXPECT_EQ(read_ok<Action>(R"({"type": "tool_call", "parameters": {"a": 1, "a": 2}})").parameters.at("a"), 2);
}

TEST(ActionJson, WritingBackKeepsValuesAndDropsNullsAndUnknownKeys) {
  const auto written = [](const char* text) { return json::to_value(read_ok<Action>(text)); };
  const json::Json nulls =
      written(R"({"id":"a","type":"tool_call","tool":null,"compensation":null,"timeout_ms":null,"note":1})");
  for (const char* key : {"tool", "compensation", "timeout_ms", "note"}) EXPECT_FALSE(nulls.contains(key)) << key;
  EXPECT_EQ(nulls.size(), 15u);

  EXPECT_EQ(written(R"({"type":"tool_call","tool":""})").at("tool"), "");
  const json::Json limits = written(R"({"type":"tool_call","max_retries":0,"timeout_ms":0})");
  EXPECT_EQ(limits.at("max_retries"), 0);
  EXPECT_EQ(limits.at("timeout_ms"), 0);
  EXPECT_EQ(written(R"({"type":"tool_call","max_retries":4294967295})").at("max_retries"), 4294967295u);
  EXPECT_EQ(written(R"({"type":"tool_call","timeout_ms":18446744073709551615})").at("timeout_ms"),
            18446744073709551615u);
}

TEST(ActionJson, TextAndValueReadTheSameAndCopiesWriteTheSame) {
  const std::string text =
      R"({"id":"x","type":"state_write","tool":"t","parameters":{"key":"k","value":[1,{"b":2,"a":1.0}]},)"
      R"("preconditions":[{"key":"k","operator":"exists","value":null,"description":"d"}],)"
      R"("expected_effects":{"k":true},"state_dependencies":["j"],"read_set":["r"],"write_set":["k"],)"
      R"("assumptions":[{"key":"j","expected_value":false,"read_version":0}],"invocation_mode":"streaming",)"
      R"("reversibility":"compensable","compensation":{"type":"action_ref","action_id":"y"},"idempotent":true,)"
      R"("max_retries":1,"failure_behavior":"retry","timeout_ms":250,"metadata":{"m":"n"}})";
  const Action from_text = read_ok<Action>(text);
  auto value = json::parse(text);
  ASSERT_TRUE(value);
  auto from_value = json::read_value<Action>(*value);
  ASSERT_TRUE(from_value) << from_value.error().message;
  EXPECT_EQ(json::write(*from_value), json::write(from_text));
  const Action copy = from_text;
  EXPECT_EQ(json::to_value(copy), *value);
  EXPECT_TRUE(std::holds_alternative<ActionRefCompensation>(*copy.compensation));
}

}  // namespace
