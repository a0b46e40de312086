#include <gtest/gtest.h>

#include "halyn/ir/proposal.hpp"
#include "json_testing.hpp"

namespace {

using namespace halyn_ir::testing;
using halyn_ir::ActionProposal;
using halyn_ir::StateAssumption;
using halyn_core::DateTime;

TEST(ProposalJson, ActionsAloneReadsWithDefaults) {
  const DateTime before = DateTime::now();
  const ActionProposal p = read_ok<ActionProposal>(R"({"actions": []})");
  EXPECT_EQ(p.id.size(), 12u);
  EXPECT_EQ(p.source, "unknown");
  EXPECT_TRUE(p.actions.empty());
  EXPECT_LE(before, p.timestamp);
  EXPECT_LE(p.timestamp, DateTime::now());
  EXPECT_TRUE(p.context.empty());
  EXPECT_EQ(json::write(p), R"({"id":")" + p.id + R"(","source":"unknown","actions":[],"timestamp":")" +
                                p.timestamp.to_string() + R"(","context":{}})");
  EXPECT_NE(read_ok<ActionProposal>(R"({"actions": []})").id, p.id);
}

TEST(ProposalJson, ArrayFormAndTimestamps) {
  const ActionProposal p = read_ok<ActionProposal>(R"(["p", "me", [{"type": "assertion"}]])");
  EXPECT_EQ(p.id, "p");
  EXPECT_EQ(p.source, "me");
  ASSERT_EQ(p.actions.size(), 1u);

  struct Case {
    const char* given;
    const char* written;
  };
  const Case cases[] = {
      {"2024-05-01T10:15:30+02:00", "2024-05-01T08:15:30Z"},
      {"2024-05-01T10:15:30.5Z", "2024-05-01T10:15:30.500Z"},
      {"2024-05-01 10:15:30.000000Z", "2024-05-01T10:15:30Z"},
  };
  for (const auto& c : cases) {
    const auto text = std::string(R"({"actions":[],"timestamp":")") + c.given + R"("})";
    EXPECT_EQ(json::to_value(read_ok<ActionProposal>(text)).at("timestamp"), c.written) << c.given;
  }
}

TEST(ProposalJson, ReadingFaults) {
  const ErrorCase cases[] = {
      {"{}", "missing field `actions`"},
      {R"({"Actions": []})", "missing field `actions`"},
      {"[]", "invalid length 2, expected struct ActionProposal with 5 elements"},
      {R"(["p", "s"])", "invalid length 2, expected struct ActionProposal with 5 elements"},
      {R"({"actions": [], "context": null})", "invalid type: null, expected a map"},
      {R"({"actions": [], "source": null})", "invalid type: null, expected a string"},
      {R"({"actions": [], "id": null})", "invalid type: null, expected a string"},
      {R"({"actions": [{}]})", "missing field `type`"},
      {"null", "invalid type: null, expected struct ActionProposal"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<ActionProposal>(c.text), c.message) << c.text;
  EXPECT_EQ(read_error<ActionProposal>(R"({"id":"a","id":"b","actions":[]})"), "duplicate field `id` at line 1 column 14");
}

TEST(ProposalJson, ContextAndUnknownKeys) {
  const auto written = json::to_value(read_ok<ActionProposal>(R"({"id":"","actions":[],"context":{},"note":1})"));
  EXPECT_EQ(written.at("id"), "");
  EXPECT_EQ(written.at("context"), json::Json::object());
  EXPECT_FALSE(written.contains("note"));
}

TEST(StateAssumptionJson, OptionalValues) {
  struct Case {
    const char* text;
    const char* written;
  };
  const Case cases[] = {
      {R"({"key":"k"})", R"({"key":"k"})"},
      {R"({"key":"k","expected_value":null})", R"({"key":"k"})"},
      {R"({"key":"k","expected_value":false})", R"({"key":"k","expected_value":false})"},
      {R"({"key":"k","read_version":0})", R"({"key":"k","read_version":0})"},
      {R"(["k",null,7])", R"({"key":"k","read_version":7})"},
  };
  for (const auto& c : cases) EXPECT_EQ(round_trip<StateAssumption>(c.text), c.written) << c.text;
  const ErrorCase faults[] = {
      {R"({"key":"k","read_version":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"key":"k","read_version":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {"[]", "invalid length 0, expected struct StateAssumption with 3 elements"},
  };
  for (const auto& c : faults) EXPECT_EQ(value_error<StateAssumption>(c.text), c.message) << c.text;
}

}  // namespace
