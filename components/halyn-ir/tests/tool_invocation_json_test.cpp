#include <gtest/gtest.h>

#include "halyn/ir/tool_invocation.hpp"
#include "json_testing.hpp"

namespace {

using namespace halyn_ir::testing;
using halyn_ir::ToolInvocation;

TEST(ToolCallJson, IdAndToolAloneReadWithDefaults) {
  const ToolInvocation call = read_ok<ToolInvocation>(R"({"action_id":"a1","tool":"lookup"})");
  EXPECT_EQ(call, (ToolInvocation{.action_id = "a1", .tool = "lookup"}));
  EXPECT_EQ(call.attempt, 1u);
  EXPECT_EQ(json::write(call), R"({"action_id":"a1","tool":"lookup","parameters":null,"attempt":1,"expected_effects":{}})");
}

TEST(ToolCallJson, WrittenForms) {
  struct Case {
    const char* text;
    const char* written;
  };
  const Case cases[] = {
      {R"({"tool":"t","action_id":"a","parameters":{"b":1,"a":2},"timeout_ms":250,"session_id":"s",)"
       R"("attempt":3,"expected_effects":{"k":true},"returns_schema":{"type":"object"},"extra":1})",
       R"({"action_id":"a","tool":"t","parameters":{"a":2,"b":1},"timeout_ms":250,"session_id":"s",)"
       R"("attempt":3,"expected_effects":{"k":true},"returns_schema":{"type":"object"}})"},
      {R"({"action_id":"a","tool":"t","timeout_ms":null,"session_id":null,"returns_schema":null})",
       R"({"action_id":"a","tool":"t","parameters":null,"attempt":1,"expected_effects":{}})"},
      {R"(["a","t",[1],5])", R"({"action_id":"a","tool":"t","parameters":[1],"timeout_ms":5,"attempt":1,)"
                              R"("expected_effects":{}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(round_trip<ToolInvocation>(c.text), c.written) << c.text;
}

TEST(ToolCallJson, ReadingFaults) {
  const ErrorCase cases[] = {
      {R"({"action_id":"a"})", "missing field `tool`"},
      {R"({"tool":"t"})", "missing field `action_id`"},
      {R"({"action_id":"a","tool":"t","attempt":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"action_id":"a","tool":"t","expected_effects":[]})", "invalid type: sequence, expected a map"},
      {"true", "invalid type: boolean `true`, expected struct ToolInvocation"},
  };
  for (const ErrorCase& c : cases) EXPECT_EQ(value_error<ToolInvocation>(c.text), c.message) << c.text;
}

}  // namespace
