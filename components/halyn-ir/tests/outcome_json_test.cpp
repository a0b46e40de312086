#include <gtest/gtest.h>

#include <limits>

#include "halyn/ir/outcome.hpp"
#include "json_testing.hpp"

namespace {

using namespace halyn_ir::testing;
using halyn_core::DateTime;
using halyn_ir::AgentOutcome;
using halyn_ir::Evidence;
using halyn_ir::EvidenceKind;
using halyn_ir::give_up;
using halyn_ir::OutcomeMetrics;
using halyn_ir::OutcomeStatus;
using halyn_ir::with_evidence;

const std::string kZeroMetrics =
    R"({"turns":0,"tool_calls":0,"duration_ms":0.0,"retries":0,"actions_succeeded":0,"actions_failed":0})";

TEST(AgentOutcomeJson, StatusAloneReadsWithDefaults) {
  for (const char* text : {R"({"status":"done"})", R"(["done"])"}) {
    const DateTime before = DateTime::now();
    const AgentOutcome o = read_ok<AgentOutcome>(text);
    EXPECT_EQ(o.status, OutcomeStatus::done);
    EXPECT_LE(before, o.timestamp);
    EXPECT_EQ(json::write(o), R"({"status":"done","summary":"","evidence":[],"metrics":)" + kZeroMetrics +
                                  R"(,"timestamp":")" + o.timestamp.to_string() + R"("})")
        << text;
  }
}

TEST(AgentOutcomeJson, FieldsRoundTrip) {
  struct Case {
    const char* text;
    const char* written;
  };
  const Case cases[] = {
      {R"({"status":"give_up","evidence":[{"kind":"tool_result","description":"d"}],"metrics":{},)"
       R"("timestamp":"2024-03-01 12:00:00+02:00"})",
       R"({"status":"give_up","summary":"","evidence":[{"kind":"tool_result","description":"d","data":null}],)"
       R"("metrics":{"turns":0,"tool_calls":0,"duration_ms":0.0,"retries":0,"actions_succeeded":0,"actions_failed":0},)"
       R"("timestamp":"2024-03-01T10:00:00Z"})"},
      {R"(["success","s",[["evaluator","e",{"b":1,"a":null}]],{"duration_ms":3},"2024-03-01T10:00:00.250Z"])",
       R"({"status":"success","summary":"s","evidence":[{"kind":"evaluator","description":"e","data":{"a":null,"b":1}}],)"
       R"("metrics":{"turns":0,"tool_calls":0,"duration_ms":3.0,"retries":0,"actions_succeeded":0,"actions_failed":0},)"
       R"("timestamp":"2024-03-01T10:00:00.250Z"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(round_trip<AgentOutcome>(c.text), c.written) << c.text;
  const OutcomeMetrics endless{.duration_ms = std::numeric_limits<double>::infinity()};
  EXPECT_EQ(json::to_value(endless).at("duration_ms"), nullptr);
}

TEST(AgentOutcomeJson, ReadingFaults) {
  const ErrorCase cases[] = {
      {R"({"summary":"s"})", "missing field `status`"},
      {R"({"status":"Done"})",
       "unknown variant `Done`, expected one of `success`, `partial_success`, `give_up`, `timeout`, `failure`, `done`"},
      {R"({"status":"done","metrics":null})", "invalid type: null, expected struct OutcomeMetrics"},
      {R"({"status":"done","summary":null})", "invalid type: null, expected a string"},
      {R"({"status":"done","evidence":[{"kind":"guess","description":"d"}]})",
       "unknown variant `guess`, expected one of `self_assessment`, `tool_result`, `state_change`, "
       "`external_verification`, `stop_reason`, `evaluator`"},
      {R"({"status":"done","evidence":[["stop_reason","d"]]})", "invalid length 2, expected struct Evidence with 3 elements"},
      {R"({"status":"done","metrics":{"turns":-1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"status":"done","metrics":{"turns":1.5}})", "invalid type: floating point `1.5`, expected u32"},
      {"[]", "invalid length 0, expected struct AgentOutcome with 5 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<AgentOutcome>(c.text), c.message) << c.text;
  EXPECT_EQ(value_error<Evidence>(R"(["stop_reason","d",null,1])"), "invalid length 4, expected fewer elements in array");
  EXPECT_EQ(value_error<OutcomeMetrics>("[]"), "<ok>");
}

TEST(AgentOutcome, GiveUpWithBudgetEvidence) {
  const DateTime before = DateTime::now();
  const AgentOutcome refused =
      with_evidence(give_up("budget exhausted"),
                    Evidence{EvidenceKind::stop_reason, "budget exhausted", json::Json{{"budget_skipped", true}}});
  EXPECT_EQ(refused.status, OutcomeStatus::give_up);
  EXPECT_EQ(refused.summary, "budget exhausted");
  EXPECT_LE(before, refused.timestamp);
  EXPECT_EQ(json::write(refused.evidence),
            R"([{"kind":"self_assessment","description":"budget exhausted","data":null},)"
            R"({"kind":"stop_reason","description":"budget exhausted","data":{"budget_skipped":true}}])");
  const AgentOutcome empty = give_up("");
  EXPECT_EQ(empty.summary, "");
  ASSERT_EQ(empty.evidence.size(), 1u);
  EXPECT_EQ(empty.evidence[0].description, "");
}

}  // namespace
