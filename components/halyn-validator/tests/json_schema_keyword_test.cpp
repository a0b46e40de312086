// Every keyword's failure text and place, one row per keyword and variant.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "halyn/core/json_codec.hpp"
#include "halyn/validator/json_schema.hpp"

namespace halyn_validator {
namespace {

namespace json = halyn_core::json;

Json parse(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : Json();
}

// "message @ path" for each violation, joined by " | ".
std::string violations(std::string_view schema, std::string_view instance) {
  auto compiled = JsonSchema::compile(parse(schema));
  if (!compiled) return "compile: " + compiled.error().message;
  std::string out;
  for (const auto& v : compiled->validate(parse(instance))) {
    if (!out.empty()) out += " | ";
    out += v.message + " @ " + v.path;
  }
  return out;
}

struct Row {
  const char* schema;
  const char* instance;
  const char* expected;
};

class KeywordText : public ::testing::TestWithParam<Row> {};

TEST_P(KeywordText, ReportsTextAndPath) {
  const Row& row = GetParam();
  EXPECT_EQ(violations(row.schema, row.instance), row.expected) << row.schema << " / " << row.instance;
}

INSTANTIATE_TEST_SUITE_P(
    Keywords, KeywordText,
    ::testing::Values(
        Row{R"({"type":"string"})", "5", R"(5 is not of type "string" @ )"},
        Row{R"({"type":["string","null"]})", "1.0", R"(1.0 is not of types "string", "null" @ )"},
        Row{R"({"type":"integer"})", "1.5", R"(1.5 is not of type "integer" @ )"},
        Row{R"({"type":"integer"})", "2.0", ""},
        Row{R"({"type":"number"})", "true", R"(true is not of type "number" @ )"},
        Row{R"({"required":["name"]})", "{}", R"("name" is a required property @ )"},
        Row{R"({"properties":{"a":{}},"additionalProperties":false})", R"({"a":1,"b":2,"c":3})",
            "Additional properties are not allowed ('b', 'c' were unexpected) @ "},
        Row{R"({"additionalProperties":false})", R"({"x":1})",
            "Additional properties are not allowed ('x' was unexpected) @ "},
        Row{R"({"additionalProperties":{"type":"integer"}})", R"({"x":"s"})", R"("s" is not of type "integer" @ /x)"},
        Row{R"({"patternProperties":{"^n":{"type":"string"}},"additionalProperties":false})", R"({"n1":"a","z":0})",
            "Additional properties are not allowed ('z' was unexpected) @ "},
        Row{R"({"unevaluatedProperties":false,"properties":{"a":{}}})", R"({"a":1,"b":2})",
            "Unevaluated properties are not allowed ('b' was unexpected) @ "},
        Row{R"({"$schema":"http://json-schema.org/draft-07/schema#","items":[{}],"additionalItems":false})",
            "[1,2,3]", "Additional items are not allowed (2, 3 were unexpected) @ "},
        Row{R"({"prefixItems":[{}],"items":false})", "[1,\"x\"]", R"(Additional items are not allowed ("x" was unexpected) @ )"},
        Row{R"({"prefixItems":[{"type":"string"}],"unevaluatedItems":false})", R"(["a",2])",
            "Unevaluated items are not allowed (2 was unexpected) @ "},
        Row{R"({"enum":[1,"a",null]})", "2", R"(2 is not one of [1,"a",null] @ )"},
        Row{R"({"enum":[1]})", "1.0", ""},
        Row{R"({"const":{"a":[1]}})", R"({"a":[2]})", R"({"a":[1]} was expected @ )"},
        Row{R"({"const":false})", "0", "false was expected @ "},
        Row{R"({"minimum":3})", "2", "2 is less than the minimum of 3 @ "},
        Row{R"({"maximum":3.5})", "4", "4 is greater than the maximum of 3.5 @ "},
        Row{R"({"exclusiveMinimum":3})", "3", "3 is less than or equal to the minimum of 3 @ "},
        Row{R"({"exclusiveMaximum":3})", "3.0", "3.0 is greater than or equal to the maximum of 3 @ "},
        Row{R"({"$schema":"http://json-schema.org/draft-04/schema#","maximum":3,"exclusiveMaximum":true})", "3",
            "3 is greater than or equal to the maximum of 3 @ "},
        Row{R"({"multipleOf":3})", "7", "7 is not a multiple of 3 @ "},
        Row{R"({"multipleOf":0.5})", "2.5", ""},
        Row{R"({"multipleOf":0.5})", "2.25", "2.25 is not a multiple of 0.5 @ "},
        Row{R"({"minLength":2})", R"("a")", R"("a" is shorter than 2 characters @ )"},
        Row{R"({"minLength":1})", R"("")", R"("" is shorter than 1 character @ )"},
        Row{R"({"maxLength":1})", R"("ab")", R"("ab" is longer than 1 character @ )"},
        Row{R"({"maxLength":2})", R"("été!")", R"("été!" is longer than 2 characters @ )"},
        Row{R"({"maxLength":4})", R"("été!")", ""},
        Row{R"({"minItems":1})", "[]", "[] has less than 1 item @ "},
        Row{R"({"maxItems":2})", "[1,2,3]", "[1,2,3] has more than 2 items @ "},
        Row{R"({"minProperties":1})", "{}", "{} has less than 1 property @ "},
        Row{R"({"maxProperties":1})", R"({"a":1,"b":2})", R"({"a":1,"b":2} has more than 1 property @ )"},
        Row{R"({"minProperties":3})", R"({"a":1})", R"({"a":1} has less than 3 properties @ )"},
        Row{R"({"uniqueItems":true})", "[1,2,1.0]", "[1,2,1.0] has non-unique elements @ "},
        Row{R"({"uniqueItems":true})", "[1,true]", ""},
        Row{R"({"pattern":"^a+$"})", R"("ab")", R"("ab" does not match "^a+$" @ )"},
        Row{R"({"pattern":"b"})", R"("abc")", ""},
        Row{R"({"format":"ipv4"})", R"("1.2.3")", R"("1.2.3" is not a "ipv4" @ )"},
        Row{R"({"format":"date"})", R"("2023-02-29")", R"("2023-02-29" is not a "date" @ )"},
        Row{R"({"format":"hostname"})", R"("-")", ""},
        Row{R"({"contains":{"type":"string"}})", "[1,2]", R"(None of [1,2] are valid under the given schema @ )"},
        Row{R"({"contains":{"type":"string"},"minContains":2})", R"(["a",1])",
            "Too few items match the given schema (expected at least 2 but only 1 matched) @ "},
        Row{R"({"contains":{"type":"string"},"maxContains":1})", R"(["a","b"])",
            "Too many items match the given schema (expected at most 1) @ "},
        Row{R"({"not":{"type":"string"}})", R"("a")", R"({"type":"string"} is not allowed for "a" @ )"},
        Row{R"({"anyOf":[{"type":"string"},{"minimum":5}]})", "1",
            "1 is not valid under any of the schemas listed in the 'anyOf' keyword @ "},
        Row{R"({"oneOf":[{"type":"string"},{"minimum":5}]})", "1",
            "1 is not valid under any of the schemas listed in the 'oneOf' keyword @ "},
        Row{R"({"oneOf":[{"type":"integer"},{"minimum":5}]})", "6",
            "6 is valid under more than one of the schemas listed in the 'oneOf' keyword @ "},
        Row{R"({"allOf":[{"type":"integer"},{"minimum":5}]})", "1.5",
            R"(1.5 is not of type "integer" @  | 1.5 is less than the minimum of 5 @ )"},
        Row{R"({"if":{"type":"integer"},"then":{"minimum":5},"else":{"type":"string"}})", "1",
            "1 is less than the minimum of 5 @ "},
        Row{R"({"if":{"type":"integer"},"then":{"minimum":5},"else":{"type":"string"}})", "null",
            R"(null is not of type "string" @ )"},
        Row{R"({"properties":{"a":false}})", R"({"a":1})", "False schema does not allow 1 @ /a"},
        Row{"false", R"("x")", R"(False schema does not allow "x" @ )"},
        Row{R"({"dependentRequired":{"a":["b"]}})", R"({"a":1})", R"("b" is a dependency of "a" @ )"},
        Row{R"({"dependentSchemas":{"a":{"required":["c"]}}})", R"({"a":1})", R"("c" is a required property @ )"},
        Row{R"({"propertyNames":{"maxLength":2}})", R"({"abc":1})", R"("abc" is longer than 2 characters @ )"},
        Row{R"({"$defs":{"n":{"type":"integer"}},"properties":{"a":{"$ref":"#/$defs/n"}}})", R"({"a":"x"})",
            R"("x" is not of type "integer" @ /a)"},
        Row{R"({"properties":{"items":{"items":{"type":"string"}}}})", R"({"items":[1,"a",2]})",
            R"(1 is not of type "string" @ /items/0 | 2 is not of type "string" @ /items/2)"},
        Row{R"({"properties":{"a/b":{"properties":{"c~d":{"type":"null"}}}}})", R"({"a/b":{"c~d":1}})",
            R"(1 is not of type "null" @ /a~1b/c~0d)"},
        Row{R"({"properties":{"name":{"type":"string","minLength":3,"pattern":"^[a-z]+$"}}})", R"({"name":"A"})",
            R"("A" is shorter than 3 characters @ /name | "A" does not match "^[a-z]+$" @ /name)"},
        Row{R"({"type":5})", "1", R"(compile: "type" at '#' must be a type name or an array of type names)"},
        Row{R"({"properties":{"a":3}})", "1", "compile: 3 at '#/properties/a' is not a schema (an object or a boolean)"},
        Row{R"({"pattern":"("})", R"("x")",
            R"(compile: "(" at '#/pattern' is not a valid regular expression: missing closing parenthesis at offset 1)"},
        Row{R"({"$ref":"#/$defs/missing"})", "1", R"(compile: reference "#/$defs/missing" at '#' does not resolve)"},
        Row{R"({"$ref":"other.json"})", "1",
            R"(compile: reference "other.json" at '#' leaves the schema; only local references resolve)"},
        Row{R"({"minLength":-1})", R"("")", R"(compile: "minLength" at '#' must be a non-negative integer)"}));

TEST(JsonSchema, RecursiveReferenceFollowsTheInstance) {
  EXPECT_EQ(violations(R"({"type":"object","properties":{"next":{"$ref":"#"},"v":{"type":"integer"}}})",
                       R"({"next":{"next":{"v":"x"}}})"),
            R"("x" is not of type "integer" @ /next/next/v)");
}

TEST(JsonSchema, ReferenceLoopWithoutProgressStopsWithAnError) {
  EXPECT_EQ(violations(R"({"$ref":"#"})", "1"), "references nest deeper than 256 levels @ ");
}

TEST(JsonSchema, DraftFollowsSchemaMember) {
  auto draft = [](std::string_view text) { return JsonSchema::compile(parse(text))->draft(); };
  EXPECT_EQ(draft("{}"), Draft::draft2020_12);
  EXPECT_EQ(draft(R"({"$schema":"http://json-schema.org/draft-04/schema#"})"), Draft::draft4);
  EXPECT_EQ(draft(R"({"$schema":"http://json-schema.org/draft-06/schema#"})"), Draft::draft6);
  EXPECT_EQ(draft(R"({"$schema":"http://json-schema.org/draft-07/schema#"})"), Draft::draft7);
  EXPECT_EQ(draft(R"({"$schema":"https://json-schema.org/draft/2019-09/schema"})"), Draft::draft2019_09);
}

}  // namespace
}  // namespace halyn_validator
