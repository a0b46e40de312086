// JSON forms of the values an action carries: compensations, tool
// declarations and preconditions.
#include <gtest/gtest.h>

#include "halyn/ir/action.hpp"
#include "json_testing.hpp"

namespace {

using namespace halyn_ir::testing;
using halyn_ir::Precondition;
using halyn_ir::ToolSchema;
using halyn_ir::ToolSourceKind;
using halyn_ir::ActionRefCompensation;
using halyn_ir::Compensation;
using halyn_ir::ToolCompensation;

TEST(CompensationJson, ReadsEitherKindFromObjectsAndArrays) {
  struct Case {
    const char* text;
    const char* written;
  };
  const Case cases[] = {
      {R"({"type":"tool","tool":"undo","parameters":{"a":1}})", R"({"type":"tool","tool":"undo","parameters":{"a":1}})"},
      {R"({"tool":"undo","parameters":{},"type":"tool"})", R"({"type":"tool","tool":"undo","parameters":{}})"},
      {R"({"type":"tool","tool":"undo"})", R"({"type":"tool","tool":"undo","parameters":{}})"},
      {R"({"type":"action_ref","action_id":"a1","tool":"x","parameters":{}})", R"({"type":"action_ref","action_id":"a1"})"},
      {R"(["action_ref","a1"])", R"({"type":"action_ref","action_id":"a1"})"},
      {R"(["tool","undo"])", R"({"type":"tool","tool":"undo","parameters":{}})"},
      {R"(["tool","undo",{"b":[]}])", R"({"type":"tool","tool":"undo","parameters":{"b":[]}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(round_trip<Compensation>(c.text), c.written) << c.text;
  EXPECT_TRUE(std::holds_alternative<ToolCompensation>(read_ok<Compensation>(R"(["tool","t"])")));
  EXPECT_TRUE(std::holds_alternative<ActionRefCompensation>(read_ok<Compensation>(R"(["action_ref","a"])")));
}

TEST(CompensationJson, ReadingFaults) {
  const ErrorCase cases[] = {
      {R"({"type":"tool"})", "missing field `tool`"},
      {R"({"type":"action_ref"})", "missing field `action_id`"},
      {R"({"tool":"undo"})", "missing field `type`"},
      {R"({"type":"Tool","tool":"undo"})", "unknown variant `Tool`, expected `tool` or `action_ref`"},
      {R"({"type":5})", "invalid type: integer `5`, expected variant identifier"},
      {R"({"type":"tool","tool":"undo","parameters":null})", "invalid type: null, expected a map"},
      {R"("tool")", "invalid type: string \"tool\", expected internally tagged enum Compensation"},
      {"[]", "missing field `type`"},
      {R"(["action_ref"])", "invalid length 0, expected struct variant Compensation::ActionRef with 1 element"},
      {R"(["action_ref","a1","x"])", "invalid length 2, expected 1 element in sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<Compensation>(c.text), c.message) << c.text;
  EXPECT_EQ(read_error<Compensation>(R"({"type":"tool","type":"tool","tool":"t"})"), "duplicate field `type` at line 1 column 21");
}

TEST(ToolSchemaJson, NameAloneGivesTheRegisteredByNameDeclaration) {
  for (const char* text : {R"({"name":"search","version":2})", R"(["search"])"}) {
    const ToolSchema s = read_ok<ToolSchema>(text);
    EXPECT_EQ(s.name, "search");
    EXPECT_EQ(s.source, ToolSourceKind::user_defined);
    EXPECT_EQ(s.description, "");
    EXPECT_EQ(s.parameters, json::Json::object());
    EXPECT_FALSE(s.returns);
    EXPECT_FALSE(s.idempotent);
    EXPECT_FALSE(s.cache_ttl_secs);
    EXPECT_FALSE(s.rate_limit);
  }
}

TEST(ToolSchemaJson, FieldsAndFaults) {
  const ToolSchema full = read_ok<ToolSchema>(
      R"({"name":"s","source":{"mcp":null},"parameters":null,"returns":null,"cache_ttl_secs":null,)"
      R"("rate_limit":{"max_calls":5,"interval_secs":60}})");
  EXPECT_EQ(full.source, ToolSourceKind::mcp);
  EXPECT_TRUE(full.parameters.is_null());
  EXPECT_FALSE(full.returns);
  EXPECT_FALSE(full.cache_ttl_secs);
  ASSERT_TRUE(full.rate_limit);
  EXPECT_EQ(full.rate_limit->max_calls, 5u);
  EXPECT_EQ(full.rate_limit->interval_secs, 60.0);
  EXPECT_FALSE(read_ok<ToolSchema>(R"({"name":"s","rate_limit":null})").rate_limit);

  const ErrorCase cases[] = {
      {R"({"description":"x"})", "missing field `name`"},
      {R"({"name":"s","source":"MCP"})",
       "unknown variant `MCP`, expected one of `builtin`, `user_defined`, `subprocess`, `mcp`"},
      {R"({"name":"s","rate_limit":{"max_calls":5}})", "missing field `interval_secs`"},
      {R"({"name":"s","rate_limit":{"interval_secs":5}})", "missing field `max_calls`"},
      {R"({"name":"s","rate_limit":{"max_calls":-1,"interval_secs":5}})", "invalid value: integer `-1`, expected u32"},
      {R"({"name":"s","cache_ttl_secs":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"name":"s","idempotent":null})", "invalid type: null, expected a boolean"},
      {"[]", "invalid length 0, expected struct ToolSchema with 8 elements"},
      {"7", "invalid type: integer `7`, expected struct ToolSchema"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<ToolSchema>(c.text), c.message) << c.text;
  EXPECT_EQ(read_error<ToolSchema>(R"(["s","mcp","",{},null,false,null,null,1])"),
            "trailing characters at line 1 column 39");
}

TEST(PreconditionJson, DefaultsFormsAndFaults) {
  const Precondition p = read_ok<Precondition>(R"({"key":"k"})");
  EXPECT_EQ(p.op, "eq");
  EXPECT_TRUE(p.value.is_null());
  EXPECT_EQ(json::write(p), R"({"key":"k","operator":"eq","value":null,"description":""})");
  EXPECT_EQ(round_trip<Precondition>(R"(["k","EQ",1.5,"d"])"), R"({"key":"k","operator":"EQ","value":1.5,"description":"d"})");

  const ErrorCase cases[] = {
      {"{}", "missing field `key`"},
      {"[]", "invalid length 0, expected struct Precondition with 4 elements"},
      {R"("k")", "invalid type: string \"k\", expected struct Precondition"},
      {R"({"key":"k","operator":null})", "invalid type: null, expected a string"},
      {R"({"key":"k","description":null})", "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<Precondition>(c.text), c.message) << c.text;
}

}  // namespace
