#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "halyn/ffi_common/safety_gates.hpp"

#include "bridge_result_text.hpp"

namespace halyn_ffi_common::verify {
namespace {

using testing::text_of;

// A report with one drift that no untrusted input influenced: the default
// gate asks a human about it.
constexpr std::string_view kDriftReport =
    R"({"safe":true,"commit_blocked":[],"violations":[{"action":"a1","kind":"tool_out_of_intent","detail":"rm",)"
    R"("tool_influenced":false,"explanation":"tool rm is outside the intent"}]})";

constexpr std::string_view kLeakReport =
    R"({"safe":false,"violations":[{"kind":"sensitive_to_sink","actions":["a2"],"key":"k","explanation":"e",)"
    R"("mitigation":"m"},{"kind":"forbidden_sequence","actions":["a1","a2"],"explanation":"e","mitigation":"m"}]})";

constexpr std::string_view kAnomalyReport =
    R"({"level":"l1","serializable":false,"anomalies":[{"anomaly":"stale_generation","key":"k","ops":["o2","o1"],)"
    R"("explanation":"e"},{"anomaly":"phantom_tool","key":"t","ops":["o1","o2"],"explanation":"e"}]})";

constexpr std::string_view kGraph =
    R"({"entry":"a","terminals":["c"],"stages":["a","b","c"],"edges":[{"from":"a","to":"b"},{"from":"b","to":"c"}]})";

std::string approval(std::string_view fingerprint, std::string_view decision) {
  return fmt::format(
      R"({{"fingerprint":"{}","required_tier":"full_access","decision":"{}","reviewer":"r","reason":"","evidence":null,)"
      R"("decided_at":"2025-01-01T00:00:00+00:00"}})",
      fingerprint, decision);
}

TEST(SafetyGates, ReadFaultsNameTheFirstBadArgumentInParameterOrder) {
  struct Row {
    const char* name;
    std::string result;
    std::string expected;
  };
  const Row rows[] = {
      {"not JSON", text_of(check_intent("x")), "error: invalid request JSON: expected value at line 1 column 1"},
      {"text after the value", text_of(check_intent("{} a")),
       "error: invalid request JSON: trailing characters at line 1 column 4"},
      {"check request named in a fault of fit", text_of(check_intent("5")),
       "error: invalid request JSON: invalid type: integer `5`, expected struct IntentCheckRequest at line 1 column 1"},
      {"plan request named in a fault of fit", text_of(check_intent_plan("true")),
       "error: invalid request JSON: invalid type: boolean `true`, expected struct IntentPlanRequest at line 1 "
       "column 4"},
      {"a record field given twice", text_of(check_intent(R"({"actions":[],"actions":[]})")),
       "error: invalid request JSON: duplicate field `actions` at line 1 column 23"},
      {"report before gate policy", text_of(gate_intent("[", "x")),
       "error: invalid report JSON: EOF while parsing a list at line 1 column 1"},
      {"an empty policy is present", text_of(gate_intent(kDriftReport, "")),
       "error: invalid gate policy JSON: EOF while parsing a value at line 1 column 0"},
      {"decision before approvals", text_of(enforce_intent("x", "x")),
       "error: invalid decision JSON: expected value at line 1 column 1"},
      {"decision fields are required", text_of(enforce_information_flow(R"({"action":"allow"})", "{}")),
       "error: invalid decision JSON: missing field `blocked` at line 1 column 18"},
      {"approvals are a list",
       text_of(enforce_information_flow(R"({"action":"allow","blocked":[],"needs_approval":[],"reason":""})", "{}")),
       "error: invalid approvals JSON: invalid type: map, expected a sequence at line 1 column 0"},
      {"ops", text_of(analyze_concurrency(R"([{"agent":"x"}])")),
       "error: invalid ops JSON: missing field `id` at line 1 column 14"},
      {"a given concurrency policy needs both levels",
       text_of(gate_concurrency(kAnomalyReport, R"({"abort_at_or_below":"l0"})")),
       "error: invalid policy JSON: missing field `require_approval_at_or_below` at line 1 column 26"},
      {"proposal before labels", text_of(check_information_flow("x", "x", "x")),
       "error: invalid proposal JSON: expected value at line 1 column 1"},
      {"labels before policy", text_of(check_information_flow(R"({"actions":[]})", "[]", "x")),
       "error: invalid labels JSON: invalid type: sequence, expected a map at line 1 column 0"},
      {"flow policy", text_of(check_information_flow(R"({"actions":[]})", "{}", R"({"min_confidential":"top"})")),
       "error: invalid policy JSON: unknown variant `top`, expected one of `public`, `internal`, `secret` at line 1 "
       "column 25"},
      {"graph before policies", text_of(check_workflow_policies("x", "x")),
       "error: invalid graph JSON: expected value at line 1 column 1"},
      {"policies are a list", text_of(check_workflow_policies(kGraph, "{}")),
       "error: invalid policies JSON: invalid type: map, expected a sequence at line 1 column 0"},
      {"workflow graph", text_of(verify_workflow_graph("{}")),
       "error: invalid graph JSON: missing field `entry` at line 1 column 2"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.result, row.expected) << row.name;
}

TEST(SafetyGates, AnAbsentPolicyIsTheDefaultOne) {
  struct Row {
    const char* name;
    std::string absent;
    std::string explicit_default;
    std::string other;
  };
  const Row rows[] = {
      {"intent gate", text_of(gate_intent(kDriftReport, std::nullopt)),
       text_of(gate_intent(kDriftReport, R"({"on_untainted_drift":"require_approval"})")),
       text_of(gate_intent(kDriftReport, R"({"on_untainted_drift":"allow"})"))},
      {"flow gate", text_of(gate_information_flow(kLeakReport, std::nullopt)),
       text_of(gate_information_flow(kLeakReport,
                                     R"({"on_sensitive_to_sink":"block","on_forbidden_sequence":"require_approval"})")),
       text_of(gate_information_flow(kLeakReport, R"({"on_sensitive_to_sink":"allow"})"))},
      {"concurrency gate", text_of(gate_concurrency(kAnomalyReport, std::nullopt)),
       text_of(gate_concurrency(kAnomalyReport, R"({"abort_at_or_below":"l0","require_approval_at_or_below":"l1"})")),
       text_of(gate_concurrency(kAnomalyReport, R"({"abort_at_or_below":"l4","require_approval_at_or_below":"l4"})"))},
      {"flow policy",
       text_of(check_information_flow(
           R"({"actions":[{"id":"r","type":"tool_call","tool":"vault","expected_effects":{"k":1}},)"
           R"({"id":"s","type":"tool_call","tool":"mail","state_dependencies":["k"]}]})",
           R"({"vault":{"capability":"read","confidentiality":"internal"},"mail":{"capability":"send","sink":true}})",
           std::nullopt)),
       text_of(check_information_flow(
           R"({"actions":[{"id":"r","type":"tool_call","tool":"vault","expected_effects":{"k":1}},)"
           R"({"id":"s","type":"tool_call","tool":"mail","state_dependencies":["k"]}]})",
           R"({"vault":{"capability":"read","confidentiality":"internal"},"mail":{"capability":"send","sink":true}})",
           R"({"min_confidential":"internal","forbidden_sequences":[]})")),
       text_of(check_information_flow(
           R"({"actions":[{"id":"r","type":"tool_call","tool":"vault","expected_effects":{"k":1}},)"
           R"({"id":"s","type":"tool_call","tool":"mail","state_dependencies":["k"]}]})",
           R"({"vault":{"capability":"read","confidentiality":"internal"},"mail":{"capability":"send","sink":true}})",
           R"({"min_confidential":"secret","forbidden_sequences":[["read","send"]]})"))},
  };
  for (const auto& row : rows) {
    EXPECT_FALSE(row.absent.starts_with("error:")) << row.name << ": " << row.absent;
    EXPECT_EQ(row.absent, row.explicit_default) << row.name;
    EXPECT_NE(row.absent, row.other) << row.name;
  }
}

TEST(SafetyGates, WritesTheRecordsInTheirDeclaredOrder) {
  struct Row {
    const char* name;
    std::string result;
    std::string expected;
  };
  const Row rows[] = {
      {"an empty check request", text_of(check_intent("{}")), R"({"safe":true,"commit_blocked":[],"violations":[]})"},
      {"drift asks a human", text_of(gate_intent(kDriftReport, std::nullopt)),
       R"({"action":"require_approval","blocked":[],"needs_approval":[{"action":"a1","kind":"tool_out_of_intent",)"
       R"("detail":"rm","tool_influenced":false,"explanation":"tool rm is outside the intent"}],)"
       R"("reason":"1 out-of-intent action(s) require human approval before commit"})"},
      {"no ops", text_of(analyze_concurrency("[]")), R"({"level":"l4","serializable":true,"anomalies":[]})"},
      {"a sound graph", text_of(verify_workflow_graph(kGraph)), R"({"sound":true,"defects":[]})"},
      {"no policies", text_of(check_workflow_policies(kGraph, "[]")), R"({"compliant":true,"violations":[]})"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.result, row.expected) << row.name;
}

TEST(SafetyGates, APlanRequestCountsEachUntrustedNameOnce) {
  constexpr std::string_view kPlan =
      R"({"intent":{"allowed_tools":["search"]},"actions":[{"id":"a1","type":"tool_call","tool":"search"},)"
      R"({"id":"a2","type":"tool_call","tool":"send","state_dependencies":["x"]}],)";
  const auto once = check_intent_plan(fmt::format(R"({}"untrusted_tools":["search"],"untrusted_ids":["a2"]}})", kPlan));
  const auto twice = check_intent_plan(
      fmt::format(R"({}"untrusted_tools":["search","search"],"untrusted_ids":["a2","a2"]}})", kPlan));
  ASSERT_TRUE(once.has_value()) << once.error().message;
  EXPECT_EQ(text_of(twice), *once);
  EXPECT_TRUE(once->starts_with(R"({"safe":false,"commit_blocked":["a2"],)")) << *once;
  const auto trusted = check_intent_plan(fmt::format("{}}}", kPlan.substr(0, kPlan.size() - 1)));
  EXPECT_TRUE(text_of(trusted).starts_with(R"({"safe":true,"commit_blocked":[],)")) << text_of(trusted);
}

TEST(SafetyGates, EnforcementSettlesAgainstTheGivenApprovalsOnly) {
  const auto decision = gate_intent(kDriftReport, std::nullopt);
  ASSERT_TRUE(decision.has_value());
  const auto fingerprint = "intent:tool:a1:rm";
  const auto pending = text_of(enforce_intent(*decision, std::nullopt));
  EXPECT_TRUE(pending.starts_with(R"({"commit":false,"blocked":[],"pending":[{"fingerprint":"intent:tool:a1:rm",)"))
      << pending;
  EXPECT_EQ(text_of(enforce_intent(*decision, "[]")), pending);

  const auto approved = "[" + approval(fingerprint, "approved") + "]";
  const auto committed = text_of(enforce_intent(*decision, approved));
  EXPECT_TRUE(committed.starts_with(R"({"commit":true,"blocked":[],"pending":[],)")) << committed;
  EXPECT_EQ(text_of(enforce_intent(*decision, approved)), committed);
  EXPECT_EQ(text_of(enforce_intent(*decision, std::nullopt)), pending);

  const auto overruled =
      text_of(enforce_intent(*decision, "[" + approval(fingerprint, "approved") + "," + approval(fingerprint, "rejected") + "]"));
  EXPECT_TRUE(overruled.starts_with(R"({"commit":false,"blocked":[{"action":"a1",)")) << overruled;
}

TEST(SafetyGates, FlowEnforcementClearsAnApprovedSequence) {
  const auto decision = gate_information_flow(kLeakReport, R"({"on_sensitive_to_sink":"allow"})");
  ASSERT_TRUE(decision.has_value());
  const auto pending = text_of(enforce_information_flow(*decision, std::nullopt));
  EXPECT_TRUE(pending.starts_with(
      R"({"allow":false,"blocked":[],"pending":[{"fingerprint":"flow:forbidden_sequence:a1,a2:",)"))
      << pending;
  const auto allowed = text_of(
      enforce_information_flow(*decision, "[" + approval("flow:forbidden_sequence:a1,a2:", "approved") + "]"));
  EXPECT_TRUE(allowed.starts_with(R"({"allow":true,"blocked":[],"pending":[],)")) << allowed;
}

TEST(SafetyGates, AMapArgumentKeepsTheLastOfTwiceGivenKeys) {
  constexpr std::string_view kProposal =
      R"({"actions":[{"id":"r","type":"tool_call","tool":"vault","expected_effects":{"k":1}},)"
      R"({"id":"s","type":"tool_call","tool":"mail","state_dependencies":["k"]}]})";
  const auto last_is_sink = check_information_flow(
      kProposal, R"({"vault":{"confidentiality":"secret"},"mail":{},"mail":{"sink":true}})", std::nullopt);
  ASSERT_TRUE(last_is_sink.has_value()) << last_is_sink.error().message;
  EXPECT_TRUE(last_is_sink->starts_with(R"({"safe":false,)")) << *last_is_sink;
  EXPECT_EQ(text_of(check_information_flow(
                kProposal, R"({"vault":{"confidentiality":"secret"},"mail":{"sink":true},"mail":{}})", std::nullopt)),
            R"({"safe":true,"violations":[]})");
}

}  // namespace
}  // namespace halyn_ffi_common::verify
