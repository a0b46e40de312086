#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "event_lines_fixture.hpp"
#include "halyn/eventlog/harness_adapt.hpp"

namespace halyn_eventlog::harness_adapt {
namespace {

namespace json = halyn_core::json;
using fixtures::event_line;

// An event of `kind` about action `id`.
std::string about(std::string_view kind, std::string_view id, std::string_view data = "{}") {
  return event_line(kind, data, fmt::format(R"("action_id":"{}",)", id));
}

std::string times(int n, const std::string& row) {
  std::string rows;
  for (int i = 0; i < n; ++i) rows += row;
  return rows;
}

// The written intervention: layer, target, trigger, intervention, count.
std::string written(std::string_view layer, std::string_view target, std::string_view trigger,
                    std::string_view intervention, int count) {
  return fmt::format(R"({{"layer":"{}","target":"{}","trigger":"{}","intervention":"{}","evidence_count":{}}})", layer,
                     target, trigger, intervention, count);
}

std::string rejection(std::string_view id, int count) {
  return written("environment_contract", id, fmt::format("action '{}' rejected before execution {}×", id, count),
                 fmt::format("calibrate the tool contract/permission for '{}' so the model stops proposing a "
                             "disallowed or ill-formed call (clarify the description/constraints up front)",
                             id),
                 count);
}

std::string circuit_breaker(std::string_view id, int count, std::string_view tail) {
  return written("trajectory_regulation", id, fmt::format("action '{}' failed {}×", id, count),
                 fmt::format("add a recovery/circuit-breaker for '{}' — it fails at runtime repeatedly{}", id, tail),
                 count);
}

std::string report(std::string_view interventions, int parse_errors = 0) {
  return fmt::format(R"({{"interventions":[{}],"parse_errors":{}}})", interventions, parse_errors);
}

struct DiagnosisCase {
  const char* name;
  std::string jsonl;
  std::uint64_t min_occurrences;
  std::string expected;
};

TEST(HarnessAdapt, DiagnosisCases) {
  const DiagnosisCase cases[] = {
      {"empty input", "", 2, report("")},
      {"threshold 0 behaves as 1", about("action_rejected", "a1"), 0, report(rejection("a1", 1))},
      {"once is below threshold 2", about("action_rejected", "a1"), 2, report("")},
      {"twice reaches threshold 2", times(2, about("action_rejected", "a1")), 2, report(rejection("a1", 2))},
      {"the same id in two proposals adds up",
       about("action_rejected", "a1") +
           event_line("action_rejected", "{}", R"("action_id":"a1","proposal_id":"p2",)"),
       2, report(rejection("a1", 2))},
      {"structural failure quoted as recorded",
       about("action_failed", "a1") + about("action_failed", "a1", R"({"error":"Field X is REQUIRED"})"), 2,
       report(written("action_realization", "a1", "action 'a1' failed 2×",
                      "add an action-realization fixup for 'a1' (normalize params / tool name) — recurring "
                      "structural error: Field X is REQUIRED",
                      2))},
      {"fragment found after Unicode lower-casing (the Kelvin sign is a k)",
       times(2, about("action_failed", "a1", R"({"reason":"UN\u212aNOWN TOOL"})")), 2,
       report(written("action_realization", "a1", "action 'a1' failed 2×",
                      "add an action-realization fixup for 'a1' (normalize params / tool name) — recurring "
                      "structural error: UN\u212aNOWN TOOL",
                      2))},
      {"runtime failure text appended after a colon",
       times(2, about("action_failed", "a1", R"({"message":"timed out after 30s"})")), 2,
       report(circuit_breaker("a1", 2, ": timed out after 30s"))},
      {"failure without text appends nothing", times(2, about("action_failed", "a1", R"({"error":7})")), 2,
       report(circuit_breaker("a1", 2, ""))},
      {"empty error joined before the message",
       about("action_failed", "a1", R"({"error":"","message":"disk full"})"), 1,
       report(circuit_breaker("a1", 1, ": ; disk full"))},
      {"failures without an action id", times(3, event_line("action_failed", R"({"error":"boom"})")), 1, report("")},
      {"retries", times(2, about("action_retrying", "a1")), 2,
       report(written("trajectory_regulation", "a1", "action 'a1' retried 2×",
                      "cap retries for 'a1' and route to replan/alternative instead of thrashing", 2))},
      {"replanning exhausted without a proposal id",
       event_line("replan_exhausted") + event_line("replan_exhausted", R"({"reason":"no viable plan"})"), 2,
       report(written("trajectory_regulation", "proposal:unknown", "replanning exhausted 2× for proposal 'unknown'",
                      "revisit the goal/contract or seed a procedural skill — replanning repeatedly gives up (no "
                      "viable plan)",
                      2))},
      {"replanning exhausted without text",
       event_line("replan_exhausted", "{}", R"("proposal_id":"p1",)"), 1,
       report(written("trajectory_regulation", "proposal:p1", "replanning exhausted 1× for proposal 'p1'",
                      "revisit the goal/contract or seed a procedural skill — replanning repeatedly gives up", 1))},
      {"ungrounded completions need met true and grounded false",
       event_line("goal_evaluated", R"({"met":true,"grounded":false})") +
           event_line("goal_evaluated", R"({"met":true})") +
           event_line("goal_evaluated", R"({"met":"true","grounded":false})") +
           event_line("goal_evaluated", R"({"met":false,"grounded":false})"),
       1,
       report(written("trajectory_regulation", "completion-claim",
                      "agent reported completion but the runtime could not ground it 1×",
                      "recurring ungrounded completion — gate termination on tool-receipt/exit-code ground truth "
                      "(not the model's summary), or require a deterministic `--until` check so a "
                      "false-completion cannot end the run",
                      1))},
      {"truncation wins over the decision; empty data counts nothing",
       event_line("turn_completed", R"({"was_truncated":true,"decision":"stalled"})") + event_line("turn_completed"),
       1,
       report(written("trajectory_regulation", "turn-completion:truncated_completion",
                      "assistant loop terminated as 'truncated_completion' 1×",
                      "recurring truncated completion accepted as done — detect stop_reason==length/"
                      "thinking_truncated and continue the turn (prompt the model to finish / raise per-turn "
                      "max_tokens) instead of treating a cut-off empty answer as success",
                      1))},
      {"turn outcomes stalled and max_turns",
       event_line("turn_completed", R"({"decision":"stalled"})") +
           times(2, event_line("turn_completed", R"({"decision":"max_turns","was_truncated":false})")) +
           event_line("turn_completed", R"({"decision":"Stalled"})"),
       1,
       report(written("trajectory_regulation", "turn-completion:max_turns", "assistant loop terminated as 'max_turns' 2×",
                      "recurring turn-cap exhaustion — set a no_progress_turns bound so a non-progressing run is cut "
                      "off early, and surface 'capped' distinctly from a real finish",
                      2) +
              "," +
              written("trajectory_regulation", "turn-completion:stalled", "assistant loop terminated as 'stalled' 1×",
                      "recurring stall on repeated non-progressing actions — strengthen the no-progress detector "
                      "(args-hash / state digest, not an exact tool-call signature)",
                      1))},
      {"sorted by count descending, then target",
       times(3, about("action_rejected", "b")) + times(5, about("action_rejected", "c")) +
           times(3, about("action_rejected", "a")),
       1, report(rejection("c", 5) + "," + rejection("a", 3) + "," + rejection("b", 3))},
      {"equal keys keep rejection, failure, retry",
       about("action_retrying", "a1") + about("action_failed", "a1") + about("action_rejected", "a1"), 1,
       report(rejection("a1", 1) + "," + circuit_breaker("a1", 1, "") + "," +
              written("trajectory_regulation", "a1", "action 'a1' retried 1×",
                      "cap retries for 'a1' and route to replan/alternative instead of thrashing", 1))},
      {"one unparsable line", "{not json\n", 1, report("", 1)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::write(diagnose_from_jsonl(c.jsonl, c.min_occurrences)), c.expected) << c.name;
  }
}

TEST(HarnessAdapt, ListOfEventsMatchesItsJsonLines) {
  const std::string row = about("action_rejected", "a1");
  std::vector<Event> events(2, *json::read<Event>(row));
  EXPECT_EQ(json::write(diagnose(events, 2)), json::write(diagnose_from_jsonl(row + row, 2)));
}

struct ErrorTextCase {
  const char* data;
  std::string text;
};

TEST(HarnessAdapt, ErrorTextJoinsStringEntriesInOrder) {
  const ErrorTextCase cases[] = {
      {"{}", ""},
      {R"({"error":5,"message":null})", ""},
      {R"({"trajectory_persist_error":"d","reason":"c","message":"b","error":"a"})", "a; b; c; d"},
      {R"({"error":"","message":"m"})", "; m"},
      {R"({"reason":["x"],"message":"m"})", "m"},
  };
  for (const auto& c : cases) {
    auto event = json::read<Event>(event_line("action_failed", c.data));
    ASSERT_TRUE(event) << c.data;
    EXPECT_EQ(error_text(*event), c.text) << c.data;
  }
}

}  // namespace
}  // namespace halyn_eventlog::harness_adapt
