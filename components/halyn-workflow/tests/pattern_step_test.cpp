// The setting readers of a pattern step: a setting of the wrong form counts
// as absent, never as an error.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "halyn/testing/record_cases.hpp"
#include "halyn/workflow/pattern_step.hpp"

namespace pattern_step_test {

namespace json = halyn_core::json;
using halyn_core::json::Json;
using namespace halyn_workflow;

Json config(const char* text) { return json::parse(text).value(); }

// An automation recipe's worker is a pattern step read alone, without "type".
TEST(PatternStepJson, ReadsAloneWithoutAType) {
  const record_cases::Case cases[] = {
      {R"({"pattern":"fleet","task":"t","agents":[]})", R"({"pattern":"fleet","task":"t","agents":[],"config":{}})"},
      {R"({"type":"pattern","config":{"timeout_secs":30},"agents":[],"task":"t","pattern":"map_reduce"})",
       R"({"pattern":"map_reduce","task":"t","agents":[],"config":{"timeout_secs":30}})"},
      {R"({"pattern":"fleet","agents":[]})", "missing field `task`"},
      {R"(["vote","t"])", "invalid length 2, expected struct PatternStep with 4 elements"},
  };
  for (const auto& c : cases) record_cases::expect_outcome<PatternStep>(c);
}

TEST(PatternSettings, IntegersOnlyFromNonNegativeJsonIntegers) {
  struct Row {
    const char* config;
    std::optional<std::uint64_t> value;
  };
  const Row rows[] = {
      {R"({"k":5})", 5},
      {R"({"k":0})", 0},
      {R"({"k":18446744073709551615})", UINT64_MAX},
      {R"({"k":"5"})", std::nullopt},
      {R"({"k":5.0})", std::nullopt},
      {R"({"k":5e0})", std::nullopt},
      {R"({"k":-1})", std::nullopt},
      {R"({"k":true})", std::nullopt},
      {R"({"k":null})", std::nullopt},
      {R"({"k":[5]})", std::nullopt},
      {R"({"K":5})", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(integer_setting(config(row.config), "k"), row.value) << row.config;
  // A value built in code may hold a non-negative integer as signed.
  Json built = Json::object();
  built["k"] = std::int64_t{7};
  EXPECT_EQ(integer_setting(built, "k"), 7u);
  built["k"] = std::int64_t{-7};
  EXPECT_EQ(integer_setting(built, "k"), std::nullopt);
  EXPECT_EQ(integer_setting(Json(), "k"), std::nullopt);
}

TEST(PatternSettings, MaxRoundsKeepsTheLow32Bits) {
  EXPECT_EQ(max_rounds_setting(config(R"({"max_rounds":5})")), 5u);
  EXPECT_EQ(max_rounds_setting(config(R"({"max_rounds":4294967297})")), 1u);
  EXPECT_EQ(max_rounds_setting(config(R"({"max_rounds":4294967296})")), 0u);
  EXPECT_EQ(max_rounds_setting(config(R"({"max_rounds":"5"})")), std::nullopt);
  EXPECT_EQ(max_rounds_setting(config(R"({"max_rounds":-1})")), std::nullopt);
}

TEST(PatternSettings, ListsOnlyOfStrings) {
  using List = std::optional<std::vector<std::string>>;
  EXPECT_EQ(string_list_setting(config(R"({"items":["a","b"]})"), "items"), List({"a", "b"}));
  EXPECT_EQ(string_list_setting(config(R"({"items":[]})"), "items"), List(std::vector<std::string>{}));
  EXPECT_EQ(string_list_setting(config(R"({"items":["a",1]})"), "items"), std::nullopt);
  EXPECT_EQ(string_list_setting(config(R"({"items":"a"})"), "items"), std::nullopt);
  EXPECT_EQ(string_list_setting(config("{}"), "items"), std::nullopt);
}

TEST(PatternSettings, StringsOnlyFromStrings) {
  EXPECT_EQ(string_setting(config(R"({"review_key":"work"})"), "review_key"), "work");
  EXPECT_EQ(string_setting(config(R"({"review_key":""})"), "review_key"), "");
  EXPECT_EQ(string_setting(config(R"({"review_key":42})"), "review_key"), std::nullopt);
  EXPECT_EQ(string_setting(config(R"({"review_key":null})"), "review_key"), std::nullopt);
}

}  // namespace pattern_step_test
