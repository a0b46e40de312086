#include <gtest/gtest.h>

#include <string>

#include "halyn/core/json_codec.hpp"
#include "halyn/ffi_common/harness_analytics.hpp"
#include "halyn/ffi_common/state_merge.hpp"

#include "bridge_result_text.hpp"

namespace halyn_ffi_common {
namespace {

using testing::text_of;

TEST(StateMerge, MergesAndExports) {
  struct Row {
    const char* name;
    std::string result;
    std::string expected;
  };
  const Row rows[] = {
      {"no replicas", text_of(crdt::merge("[]")), R"({"registers":{},"state":{}})"},
      {"no registries", text_of(crdt::merge_claims("[]")), R"({"owners":{},"registry":{}})"},
      {"equal versions: the greater replica's register",
       text_of(crdt::merge(R"([{"k":{"value":1,"version":2,"replica":"b"}},{"k":{"value":2,"version":2,"replica":"a"}}])")),
       R"({"registers":{"k":{"replica":"b","value":1,"version":2}},"state":{"k":1}})"},
      {"the higher version whatever its replica",
       text_of(crdt::merge(R"([{"k":{"value":{"z":1,"y":2},"version":5,"replica":"a"}},{"k":{"value":2,"version":3,"replica":"b"}}])")),
       R"({"registers":{"k":{"replica":"a","value":{"y":2,"z":1},"version":5}},"state":{"k":{"y":2,"z":1}}})"},
      {"equal versions: the smaller replica's claim",
       text_of(crdt::merge_claims(
           R"([{"t":{"claimant":"x","version":2,"replica":"b"}},{"t":{"claimant":"y","version":2,"replica":"a"}}])")),
       R"({"owners":{"t":"y"},"registry":{"t":{"claimant":"y","replica":"a","version":2}}})"},
      {"the lower version claims",
       text_of(crdt::merge_claims(
           R"([{"t":{"claimant":"x","version":3,"replica":"a"}},{"t":{"claimant":"y","version":2,"replica":"b"}}])")),
       R"({"owners":{"t":"y"},"registry":{"t":{"claimant":"y","replica":"b","version":2}}})"},
      {"one key exported, versions of other keys ignored",
       text_of(crdt::export_registers(R"({"k":[1]})", R"({"k":7,"gone":3})", "r1")),
       R"({"k":{"value":[1],"version":7,"replica":"r1"}})"},
      {"a key without a version is at 0", text_of(crdt::export_registers(R"({"k":null})", "{}", "r1")),
       R"({"k":{"value":null,"version":0,"replica":"r1"}})"},
      {"snapshot before versions", text_of(crdt::export_registers("[]", "x", "r")),
       "error: invalid snapshot JSON: invalid type: sequence, expected a map at line 1 column 0"},
      {"a negative version", text_of(crdt::export_registers("{}", R"({"k":-1})", "r")),
       "error: invalid versions JSON: invalid value: integer `-1`, expected u64 at line 1 column 7"},
      {"a fractional version", text_of(crdt::export_registers("{}", R"({"k":1.5})", "r")),
       "error: invalid versions JSON: invalid type: floating point `1.5`, expected u64 at line 1 column 8"},
      {"a register without a version", text_of(crdt::merge(R"([{"k":{"value":1,"replica":"a"}}])")),
       "error: invalid replicas JSON: missing field `version` at line 1 column 31"},
      {"registries", text_of(crdt::merge_claims("{}")),
       "error: invalid registries JSON: invalid type: map, expected a sequence at line 1 column 0"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.result, row.expected) << row.name;
}

TEST(StateMerge, MergingInEitherOrderOrWithItselfAgrees) {
  const std::string a = R"({"k":{"value":1,"version":3,"replica":"a"},"j":{"value":"x","version":1,"replica":"a"}})";
  const std::string b = R"({"k":{"value":2,"version":3,"replica":"b"},"i":{"value":true,"version":0,"replica":"b"}})";
  const auto ab = crdt::merge("[" + a + "," + b + "]");
  ASSERT_TRUE(ab.has_value()) << ab.error().message;
  EXPECT_EQ(text_of(crdt::merge("[" + b + "," + a + "]")), *ab);
  EXPECT_EQ(text_of(crdt::merge("[" + a + "," + b + "," + a + "," + b + "]")), *ab);
}

constexpr std::string_view kListed = R"([{"kind":"count","tool":"search","count":3,"text":"found 3"}])";

TEST(HarnessAnalytics, GroundsClaimsInTheReceipts) {
  struct Row {
    const char* name;
    std::string result;
    std::string expected;
  };
  const Row rows[] = {
      {"claims before receipts", text_of(tool_receipts::verify("x", "x", true)),
       "error: invalid claims JSON: expected value at line 1 column 1"},
      {"receipts", text_of(tool_receipts::verify("[]", "{}", true)),
       "error: invalid receipts JSON: invalid type: map, expected a sequence at line 1 column 0"},
      {"a matching receipt", text_of(tool_receipts::verify(kListed, R"([{"tool":"search","result_count":3}])", true)),
       R"({"grounded":true,"hallucinations":[]})"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.result, row.expected) << row.name;

  const auto complete = text_of(tool_receipts::verify(kListed, "[]", true));
  EXPECT_TRUE(complete.starts_with(
      R"({"grounded":false,"hallucinations":[{"kind":"fabricated_tool_reference","tool":"search",)"))
      << complete;
  const auto partial = text_of(tool_receipts::verify(kListed, "[]", false));
  EXPECT_TRUE(partial.starts_with(R"({"grounded":true,"hallucinations":[],"ungroundable":[{"tool":"search",)"))
      << partial;
}

TEST(HarnessAnalytics, EventTextIsNeverAFault) {
  const auto empty = harness_metrics::compute("");
  ASSERT_TRUE(empty.has_value());
  const auto junk = harness_metrics::compute("not an event\n\n{\"kind\":3}\n");
  ASSERT_TRUE(junk.has_value());
  EXPECT_EQ(halyn_core::json::parse(*empty).value()["parse_errors"], 0);
  EXPECT_EQ(halyn_core::json::parse(*junk).value()["parse_errors"], 2);
  EXPECT_EQ(text_of(harness_adapt::diagnose("junk\n", 1)), R"({"interventions":[],"parse_errors":1})");
}

TEST(HarnessAnalytics, AThresholdOfZeroCountsAsOne) {
  const std::string events =
      R"({"kind":"action_rejected","action_id":"a1","data":{},"timestamp":"2025-03-01T09:30:05Z"})"
      "\n";
  const auto once = harness_adapt::diagnose(events, 1);
  ASSERT_TRUE(once.has_value());
  EXPECT_TRUE(once->starts_with(R"({"interventions":[{"layer":"environment_contract","target":"a1",)")) << *once;
  EXPECT_EQ(text_of(harness_adapt::diagnose(events, 0)), *once);
  EXPECT_EQ(text_of(harness_adapt::diagnose(events, 2)), R"({"interventions":[],"parse_errors":0})");
}

}  // namespace
}  // namespace halyn_ffi_common
