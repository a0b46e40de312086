#include "halyn/ir/json_extract.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using halyn_ir::balanced_braces;
using halyn_ir::extract_json_array;
using halyn_ir::extract_json_object;

struct ExtractionCase {
  const char* name;
  std::string text;
  std::optional<std::string> expected;
};

TEST(ExtractJsonObject, FindsTheObjectOfAReply) {
  const ExtractionCase cases[] = {
      {"json fence with prose", "Here you go:\n```json\n{\"a\": 1}\n```\nThanks", R"({"a": 1})"},
      {"word before the object in a json fence", "```json\nResult: {\"ok\": true}\n```", R"({"ok": true})"},
      {"bare fence line", "```\n  {\"b\": [1]}  \n```", R"({"b": [1]})"},
      {"capital JSON fence is a plain fence", "```JSON\n{\"c\": 2}\n```", R"({"c": 2})"},
      {"no fence, nested", "so {\"a\": {\"b\": {}}} and more }", R"({"a": {"b": {}}})"},
      {"brace inside a string", R"(x {"s": "}"} y)", R"({"s": "}"})"},
      {"escaped quote then brace in a string", R"({"s": "a\"}"} tail)", R"({"s": "a\"}"})"},
      {"first brace never closed", R"({"a": 1 {"b": 2})", std::nullopt},
      {"lone quoted brace swallows the object", R"(Use "{" then {"a": 1})", std::nullopt},
      {"only fence holds an array", "```json\n[1, 2]\n```", std::nullopt},
      {"unclosed json fence falls through", "```json\n{\"a\": 1}", R"({"a": 1})"},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_json_object(c.text), c.expected) << c.name;
}

TEST(ExtractJsonArray, FindsTheArrayOfAReply) {
  const ExtractionCase cases[] = {
      {"json fence", "text\n```json\n[1, 2]\n```\n", "[1, 2]"},
      {"object in a json fence", "```json\n{\"a\": 1}\n```", R"({"a": 1})"},
      {"plain fence with an array", "```\n[\"x\"]\n```", R"(["x"])"},
      {"object in a plain fence is skipped", "```\n{\"a\": [1]}\n```", "[1]"},
      {"nested array then prose", "see [[1, 2], [3]] and ] more", "[[1, 2], [3]]"},
      {"bracket inside a string", R"(["]", 1])", R"(["]", 1])"},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_json_array(c.text), c.expected) << c.name;
}

TEST(BalancedBraces, TreatsTheOtherBracketKindAndOuterBackslashesAsText) {
  EXPECT_EQ(balanced_braces(R"(a \ {"x": [}]} b)", '{', '}'), std::optional<std::string>(R"({"x": [})"));
  EXPECT_EQ(balanced_braces("no brackets", '[', ']'), std::nullopt);
  EXPECT_EQ(balanced_braces("", '{', '}'), std::nullopt);
}

TEST(ExtractJsonObject, TrimsUnicodeWhiteSpaceAroundFencedBodies) {
  // U+3000 IDEOGRAPHIC SPACE and U+00A0 NO-BREAK SPACE around the body.
  EXPECT_EQ(extract_json_object("```json\n\u3000{\"a\": 1}\u00a0\n```"), std::optional<std::string>(R"({"a": 1})"));
}

}  // namespace
