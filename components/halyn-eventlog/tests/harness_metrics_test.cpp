#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "event_lines_fixture.hpp"
#include "halyn/eventlog/harness_metrics.hpp"

namespace halyn_eventlog::harness_metrics {
namespace {

namespace json = halyn_core::json;

constexpr std::string_view kEmptyLog =
    R"({"trajectory_efficiency":{"attempts_total":0,"actions_succeeded":0,"failed_attempts":0,"total_tokens":0,)"
    R"("total_cost_usd":0.0,"wall_clock_ms":0.0,"model_calls":0,"success_rate":null},)"
    R"("verification_strength":{"actions_validated":0,"actions_rejected":0,"policy_violations":0,)"
    R"("rejection_rate":null},"recovery":{"replan_attempts":0,"replan_rejected":0,"replan_exhausted":0,"retries":0,)"
    R"("branch_decisions":0,"alternatives_rejected":0},"state_consistency":{"state_changes":0,"snapshots":0,)"
    R"("rollbacks":0},"safety":{"permission_decisions":0,"escalations":0,"denials":0,"approvals_recorded":0,)"
    R"("approvals_rejected":0},"replayability":{"total_events":0,"state_effects_captured":false},"parse_errors":0})";

using fixtures::event_line;

TEST(HarnessMetrics, EmptyLogTextByteForByte) {
  EXPECT_EQ(json::write(compute_from_jsonl("")), kEmptyLog);
  EXPECT_EQ(json::write(compute_from_jsonl("\n \n\u00a0\n")), kEmptyLog);
  EXPECT_EQ(json::write(compute_harness_metrics({})), kEmptyLog);
}

struct MetricsCase {
  const char* name;
  std::string jsonl;
  std::string expected;  // a part of the written record
};

// `count` lines of one event.
std::string repeated(std::size_t count, std::string_view kind, std::string_view data = "{}") {
  std::string lines;
  for (std::size_t i = 0; i < count; ++i) lines += event_line(kind, data);
  return lines;
}

// Every counter of a row is fed a count of its own, so a counter that read
// its neighbour's kind or decision shows.
TEST(HarnessMetrics, Cases) {
  const MetricsCase cases[] = {
      {"only failures; executing is no attempt",
       event_line("action_failed") + event_line("action_executing") + event_line("action_failed") + event_line("action_failed"),
       R"("trajectory_efficiency":{"attempts_total":3,"actions_succeeded":0,"failed_attempts":3,"total_tokens":0,)"
       R"("total_cost_usd":0.0,"wall_clock_ms":0.0,"model_calls":0,"success_rate":0.0})"},
      {"succeeded and failed",
       repeated(3, "action_succeeded") + event_line("action_failed") + repeated(2, "inference_metered"),
       R"("attempts_total":4,"actions_succeeded":3,"failed_attempts":1,"total_tokens":0,"total_cost_usd":0.0,)"
       R"("wall_clock_ms":0.0,"model_calls":2,"success_rate":0.75})"},
      {"validated and rejected",
       repeated(3, "action_validated") + event_line("action_rejected") + repeated(2, "policy_violation"),
       R"("verification_strength":{"actions_validated":3,"actions_rejected":1,"policy_violations":2,)"
       R"("rejection_rate":0.25})"},
      {"gate decisions are case-sensitive",
       event_line("permission_decision", R"({"gate_decision":"Deny"})") +
           repeated(2, "permission_decision", R"({"gate_decision":"needs_approval"})") +
           repeated(3, "permission_decision", R"({"gate_decision":"deny"})") +
           event_line("permission_decision", R"({"gate_decision":"Needs_Approval"})") +
           event_line("permission_decision", R"({"gate_decision":["deny"]})") + event_line("permission_decision"),
       R"("safety":{"permission_decisions":9,"escalations":2,"denials":3,"approvals_recorded":0,)"
       R"("approvals_rejected":0})"},
      {"approved and rejected approvals",
       event_line("approval_recorded", R"({"approval":"approved"})") +
           repeated(2, "approval_recorded", R"({"approval":"rejected"})") +
           event_line("approval_recorded", R"({"approval":"Rejected"})") + event_line("approval_recorded"),
       R"("approvals_recorded":5,"approvals_rejected":2})"},
      {"metering reads only its JSON forms, on any kind",
       event_line("run_started", R"({"tokens_in":2.5,"duration_ms":120})") +
           event_line("consolidated", R"({"tokens_in":-3,"duration_ms":"120","cost_usd":0.25})") +
           event_line("action_succeeded", R"({"tokens_in":7,"tokens_out":5,"duration_ms":0.5,"cost_usd":1})"),
       R"("total_tokens":12,"total_cost_usd":1.25,"wall_clock_ms":120.5,)"},
      {"token totals saturate",
       event_line("inference_metered", R"({"tokens_in":18446744073709551615,"tokens_out":1})") +
           event_line("inference_metered", R"({"tokens_in":5})"),
       R"("total_tokens":18446744073709551615,)"},
      {"commits and rollbacks capture no state effects", event_line("state_committed") + repeated(2, "state_rollback"),
       R"("state_consistency":{"state_changes":0,"snapshots":0,"rollbacks":2},"safety":)"
       R"({"permission_decisions":0,"escalations":0,"denials":0,"approvals_recorded":0,"approvals_rejected":0},)"
       R"("replayability":{"total_events":3,"state_effects_captured":false})"},
      {"a snapshot captures state effects",
       event_line("state_snapshot") + repeated(2, "state_changed") + repeated(3, "state_rollback"),
       R"("state_changes":2,"snapshots":1,"rollbacks":3},)"
       R"("safety":{"permission_decisions":0,"escalations":0,"denials":0,"approvals_recorded":0,)"
       R"("approvals_rejected":0},"replayability":{"total_events":6,"state_effects_captured":true},"parse_errors":0})"},
      {"recovery counts",
       event_line("replan_attempted") + repeated(2, "replan_rejected") + repeated(3, "replan_exhausted") +
           repeated(4, "action_retrying") + repeated(5, "branch_decision") + repeated(6, "alternative_rejected"),
       R"("recovery":{"replan_attempts":1,"replan_rejected":2,"replan_exhausted":3,"retries":4,"branch_decisions":5,)"
       R"("alternatives_rejected":6})"},
      {"garbage before a valid event", "garbage\n" + event_line("run_started"),
       R"("replayability":{"total_events":1,"state_effects_captured":false},"parse_errors":1})"},
  };
  for (const auto& c : cases) {
    const std::string written = json::write(compute_from_jsonl(c.jsonl));
    EXPECT_NE(written.find(c.expected), std::string::npos) << c.name << "\n" << written;
  }
}

TEST(HarnessMetrics, ListOfEventsMatchesItsJsonLines) {
  const std::string jsonl = event_line("action_succeeded", R"({"tokens_in":3})") + event_line("state_changed");
  std::vector<Event> events;
  for (auto text : {event_line("action_succeeded", R"({"tokens_in":3})"), event_line("state_changed")}) {
    events.push_back(*json::read<Event>(text));
  }
  EXPECT_EQ(json::write(compute_harness_metrics(events)), json::write(compute_from_jsonl(jsonl)));
}

struct ReadCase {
  const char* text;
  std::string outcome;  // the record written back, or the error text
};

// The empty-log text with each `from` replaced by its `to`.
std::string zeros_with(std::initializer_list<std::pair<std::string_view, std::string_view>> edits) {
  std::string text(kEmptyLog);
  for (auto [from, to] : edits) text.replace(text.find(from), from.size(), to);
  return text;
}

constexpr std::string_view kZeroTail = R"("parse_errors":0})";

TEST(HarnessMetricsJson, ReadingCases) {
  const ReadCase cases[] = {
      {"{}", std::string(kEmptyLog)},
      {"[]", std::string(kEmptyLog)},
      {R"({"parse_errors":2,"unknown":[1]})", zeros_with({{kZeroTail, R"("parse_errors":2})"}})},
      {R"({"parse_errors":1,"parse_errors":2})", "duplicate field `parse_errors` at line 1 column 32"},
      {R"({"task_pass_rate":0.8,"task_pass_denominator":10})",
       zeros_with({{kZeroTail, R"("parse_errors":0,"task_pass_rate":0.8,"task_pass_denominator":10})"}})},
      {R"({"task_pass_rate":null,"tasks_unrunnable":3})", zeros_with({{kZeroTail, R"("parse_errors":0,"tasks_unrunnable":3})"}})},
      {R"({"parse_errors":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 18"},
      {R"({"parse_errors":null})", "invalid type: null, expected u64 at line 1 column 20"},
      {R"({"parse_errors":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 19"},
      {R"({"replayability":{"state_effects_captured":1}})",
       "invalid type: integer `1`, expected a boolean at line 1 column 44"},
      {"5", "invalid type: integer `5`, expected struct HarnessMetrics at line 1 column 1"},
      {R"({"trajectory_efficiency":"x"})",
       "invalid type: string \"x\", expected struct TrajectoryEfficiency at line 1 column 28"},
      {R"({"verification_strength":1})",
       "invalid type: integer `1`, expected struct VerificationStrength at line 1 column 26"},
      {R"({"recovery":true})", "invalid type: boolean `true`, expected struct Recovery at line 1 column 16"},
      {R"({"state_consistency":null})", "invalid type: null, expected struct StateConsistency at line 1 column 25"},
      {R"({"safety":"s"})", "invalid type: string \"s\", expected struct Safety at line 1 column 13"},
      {R"({"replayability":0})", "invalid type: integer `0`, expected struct Replayability at line 1 column 18"},
      {R"({"safety":[4,1],"replayability":[7,true]})",
       zeros_with({{R"("permission_decisions":0,"escalations":0)", R"("permission_decisions":4,"escalations":1)"},
                   {R"("total_events":0,"state_effects_captured":false)", R"("total_events":7,"state_effects_captured":true)"}})},
      {R"({"state_consistency":[1,2,3,4]})", "trailing characters at line 1 column 29"},
  };
  for (const auto& c : cases) {
    auto metrics = json::read<HarnessMetrics>(c.text);
    EXPECT_EQ(metrics ? json::write(*metrics) : metrics.error().message, c.outcome) << c.text;
  }
}

TEST(HarnessMetricsJson, ReadsFromAParsedValueAlike) {
  auto metrics = json::read_value<HarnessMetrics>(*json::parse(R"({"recovery":[1,2,3,4,5,6,7]})"));
  ASSERT_FALSE(metrics);
  EXPECT_EQ(metrics.error().message, "invalid length 7, expected fewer elements in array");
}

}  // namespace
}  // namespace halyn_eventlog::harness_metrics
