#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "halyn/eventlog/tool_receipts.hpp"

namespace halyn_eventlog::tool_receipts {
namespace {

namespace json = halyn_core::json;

struct GroundingCase {
  const char* name;
  const char* claims;
  const char* receipts;
  bool window_complete;
  std::string report;
};

constexpr std::string_view kNeverExecuted = "claim references tool 'search' but it was never executed";
constexpr std::string_view kEvicted =
    "ungroundable — window evicted: no receipt for tool 'search' is retained, but the event log was trimmed by "
    "retention, so the execution this claim references may have been evicted rather than never run";

TEST(ToolReceipts, GroundingCases) {
  const GroundingCase cases[] = {
      {"no claims", "[]", R"([{"tool":"search"}])", true, R"({"grounded":true,"hallucinations":[]})"},
      {"never executed, complete window", R"([{"kind":"invoked","tool":"search","text":"I searched"}])", "[]", true,
       fmt::format(R"({{"grounded":false,"hallucinations":[{{"kind":"fabricated_tool_reference","tool":"search",)"
                   R"("claim_text":"I searched","explanation":"{}"}}]}})",
                   kNeverExecuted)},
      {"never executed, trimmed window", R"([{"kind":"invoked","tool":"search","text":"I searched"}])", "[]", false,
       fmt::format(R"({{"grounded":true,"hallucinations":[],"ungroundable":[{{"tool":"search",)"
                   R"("claim_text":"I searched","explanation":"{}"}}]}})",
                   kEvicted)},
      {"call id on the claim only", R"([{"kind":"invoked","tool":"search","call_id":"c1"}])",
       R"([{"tool":"search","ok":true}])", true,
       R"({"grounded":false,"hallucinations":[{"kind":"fabricated_tool_reference","tool":"search",)"
       R"("explanation":"claim references tool 'search' call 'c1' but no such execution was recorded"}]})"},
      {"call id matches a receipt of another tool", R"([{"kind":"invoked","tool":"a","call_id":"c1"}])",
       R"([{"tool":"b","call_id":"c1"}])", true, R"({"grounded":true,"hallucinations":[]})"},
      {"count misstated", R"([{"kind":"count","tool":"search","count":3}])", R"([{"tool":"search","result_count":5}])",
       true,
       R"({"grounded":false,"hallucinations":[{"kind":"count_misstatement","tool":"search",)"
       R"x("explanation":"claim states tool 'search' returned 3 result(s), but the receipt records 5"}]})x"},
      {"count equal", R"([{"kind":"count","tool":"search","count":5}])", R"([{"tool":"search","result_count":5}])",
       true, R"({"grounded":true,"hallucinations":[]})"},
      {"count missing on the claim", R"([{"kind":"count","tool":"search","count":null}])",
       R"([{"tool":"search","result_count":5}])", true, R"({"grounded":true,"hallucinations":[]})"},
      {"result count missing on the receipt", R"([{"kind":"count","tool":"search","count":3}])",
       R"([{"tool":"search"}])", true, R"({"grounded":true,"hallucinations":[]})"},
      {"absence against zero results", R"([{"kind":"absence","tool":"search"}])",
       R"([{"tool":"search","result_count":0}])", true, R"({"grounded":true,"hallucinations":[]})"},
      {"absence against no result count", R"([{"kind":"absence","tool":"search"}])", R"([{"tool":"search"}])", true,
       R"({"grounded":true,"hallucinations":[]})"},
      {"absence against two results", R"([{"kind":"absence","tool":"search","text":"nothing found"}])",
       R"([{"tool":"search","result_count":2}])", true,
       R"({"grounded":false,"hallucinations":[{"kind":"false_absence","tool":"search","claim_text":"nothing found",)"
       R"x("explanation":"claim asserts tool 'search' found nothing, but the receipt records 2 result(s)"}]})x"},
      {"first of two receipts judged", R"([{"kind":"count","tool":"search","count":2}])",
       R"([{"tool":"search","result_count":1},{"tool":"search","result_count":2}])", true,
       R"({"grounded":false,"hallucinations":[{"kind":"count_misstatement","tool":"search",)"
       R"x("explanation":"claim states tool 'search' returned 2 result(s), but the receipt records 1"}]})x"},
      {"receipts are not consumed",
       R"([{"kind":"invoked","tool":"search"},{"kind":"absence","tool":"search"},{"kind":"invoked","tool":"x"}])",
       R"([{"tool":"search","call_id":"c9","result_count":0}])", false,
       R"({"grounded":true,"hallucinations":[],"ungroundable":[{"tool":"x","explanation":"ungroundable — window )"
       R"(evicted: no receipt for tool 'x' is retained, but the event log was trimmed by retention, so the )"
       R"(execution this claim references may have been evicted rather than never run"}]})"},
  };
  for (const auto& c : cases) {
    auto claims = json::read<std::vector<ToolClaim>>(c.claims);
    auto receipts = json::read<std::vector<ToolReceipt>>(c.receipts);
    ASSERT_TRUE(claims && receipts) << c.name;
    EXPECT_EQ(json::write(verify_tool_claims_windowed(*claims, *receipts, c.window_complete)), c.report) << c.name;
  }
}

struct ReadCase {
  const char* text;
  std::string outcome;  // the record written back, or the error text
};

TEST(ToolReceipts, ReadingClaims) {
  const ReadCase cases[] = {
      {R"({"kind":"count","tool":"t","call_id":null,"count":2,"extra":{}})", R"({"kind":"count","tool":"t","count":2})"},
      {R"({"tool":"t"})", "missing field `kind` at line 1 column 12"},
      {R"({"kind":"invoked"})", "missing field `tool` at line 1 column 18"},
      {R"({"kind":"invoked","tool":"t","tool":"u"})", "duplicate field `tool` at line 1 column 35"},
      {R"({"kind":"ran","tool":"t"})",
       "unknown variant `ran`, expected one of `invoked`, `count`, `absence` at line 1 column 13"},
      {R"({"kind":"count","tool":"t","count":-2})", "invalid value: integer `-2`, expected u64 at line 1 column 37"},
  };
  for (const auto& c : cases) {
    auto claim = json::read<ToolClaim>(c.text);
    EXPECT_EQ(claim ? json::write(*claim) : claim.error().message, c.outcome) << c.text;
  }
}

TEST(ToolReceipts, ReadingReceipts) {
  const ReadCase cases[] = {
      {R"({"tool":"t","result_count":null,"other":1})", R"({"tool":"t","ok":false})"},
      {R"({"call_id":"c1","ok":true})", "missing field `tool` at line 1 column 26"},
      {R"({"tool":"t","tool":"u"})", "duplicate field `tool` at line 1 column 18"},
  };
  for (const auto& c : cases) {
    auto receipt = json::read<ToolReceipt>(c.text);
    EXPECT_EQ(receipt ? json::write(*receipt) : receipt.error().message, c.outcome) << c.text;
  }
}

}  // namespace
}  // namespace halyn_eventlog::tool_receipts
