// The static checker over small documents: each pass's findings in order,
// the issue's text form, the semantic warnings, and a chain too long for a
// recursive search.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_fixture.hpp"
#include "halyn/workflow/verify.hpp"

namespace workflow_checker_test {

using namespace engine_fixture;
using halyn_workflow::verify_workflow;

std::vector<std::string> texts(const halyn_workflow::WorkflowVerifyResult& result) {
  std::vector<std::string> out;
  for (const auto& issue : result.issues) out.push_back(issue.to_string());
  return out;
}

std::string issue(const std::string& severity, const std::string& stage, const std::string& message) {
  return "WorkflowIssue { severity: \"" + severity + "\", stage_id: " + (stage.empty() ? "None" : "Some(\"" + stage + "\")") +
         ", message: \"" + message + "\" }";
}

const std::string kStep = proposal("[]");
const std::string kGate = R"({"type":"approval","prompt":"ok?","output_key":"answer"})";

std::string nested_loops(int depth) {
  std::string step = kStep;
  for (int i = 0; i < depth; ++i) step = R"({"type":"loop_until","body":)" + step + R"(,"max_iterations":1})";
  return step;
}

TEST(WorkflowChecker, EachPassReportsItsFindingsInOrder) {
  const struct {
    std::string document;
    std::vector<std::string> issues;
    bool valid;
    bool has_cycles;
  } rows[] = {
      {R"({"id":"w","name":"n","start":"s","stages":[],"edges":[]})",
       {issue("error", "", "start stage 's' does not exist")}, false, false},
      {workflow_text({stage("s", kStep), stage("s", kStep), stage("s", kStep)}),
       {issue("error", "s", "duplicate stage id 's'"), issue("error", "s", "duplicate stage id 's'")}, false, false},
      {workflow_text({stage("s", kStep), stage("b", kStep)}, {edge("s", "b"), edge("b", "s")}),
       {issue("warning", "", "workflow contains cycles (ensure max_iterations is set)")}, true, true},
      {workflow_text({stage("s", kStep), stage("u", kStep)}, {edge("u", "u")}),
       {issue("warning", "u", "stage 'u' is unreachable from start")}, true, false},
      {workflow_text({stage("s", R"({"type":"deliver","sinks":[]})"), stage("b", kStep)}, {edge("s", "b")}),
       {issue("error", "s", "deliver stage 's' requires at least one sink"),
        issue("warning", "s", "deliver stage 's' has outgoing edges; deliver is intended as a terminal fan-out")},
       false, false},
      {workflow_text({stage("s", R"({"type":"dedup","items_from":" ","into":"","store":"","ttl_secs":0})")}),
       {issue("error", "s", "dedup stage 's' requires a non-empty items_from"),
        issue("error", "s", "dedup stage 's' requires a non-empty into"),
        issue("error", "s", "dedup stage 's' requires a non-empty store"),
        issue("error", "s",
              "dedup stage 's' has ttl_secs: 0, which evicts everything each run (no cross-run dedup); omit ttl_secs "
              "to dedup forever, or use a positive window")},
       false, false},
      {workflow_text({stage("s", R"({"type":"loop_until","body":)" + kGate + R"(,"max_iterations":0})")}),
       {issue("error", "s", "loop_until stage 's' requires max_iterations >= 1"),
        issue("error", "s",
              "loop_until stage 's' body cannot be an approval gate (no pause/resume inside a loop or fan-out)")},
       false, false},
      {workflow_text({stage("s", R"({"type":"sub_workflow","workflow":{"id":"in","name":"n","start":"x",)"
                                 R"("stages":[],"edges":[]}})")}),
       {issue("error", "s.", "[sub-workflow s] start stage 'x' does not exist")}, false, false},
      {workflow_text({stage("s", R"({"type":"approval","prompt":"p","output_key":"goal"})"),
                      stage("t", R"({"type":"approval","prompt":"p","output_key":" "})")},
                     {edge("s", "t"), edge("s", "gone"), edge("nowhere", "t")}),
       {issue("error", "", "edge to 'gone' references unknown stage"),
        issue("error", "", "edge from 'nowhere' references unknown stage"),
        issue("error", "s", "approval stage 's' uses reserved output_key 'goal' (the drift anchor)"),
        issue("error", "t", "approval stage 't' has an empty output_key")},
       false, false},
      {workflow_text({stage("s", kStep, R"(,"compensation":{"type":"stage_ref","stage_id":"g"})"), stage("g", kGate),
                      stage("t", kStep, R"(,"compensation":{"type":"stage_ref","stage_id":"x"})")},
                     {edge("s", "g"), edge("g", "t")}),
       {issue("error", "s",
              "compensation for stage 's' references approval gate 'g', which cannot be run as a compensation"),
        issue("error", "t", "compensation for stage 't' references unknown stage 'x'")},
       false, false},
      {workflow_text({stage("s", nested_loops(31))}), {}, true, false},
      {workflow_text({stage("s", nested_loops(32))}),
       {issue("error", "s", "stage 's' nests loop/foreach/sub-workflow bodies deeper than the limit of 32")}, false,
       false},
  };
  for (const auto& row : rows) {
    const auto result = verify_workflow(workflow_of(row.document));
    EXPECT_EQ(texts(result), row.issues) << row.document;
    EXPECT_EQ(result.valid, row.valid) << row.document;
    EXPECT_EQ(result.has_cycles, row.has_cycles) << row.document;
  }
}

TEST(WorkflowChecker, ReachabilityCountsEdgeTargetsThatNameNoStage) {
  const auto result = verify_workflow(
      workflow_of(workflow_text({stage("s", kStep), stage("b", kStep), stage("u", kStep)}, {edge("s", "b"), edge("b", "x")})));
  EXPECT_EQ(result.reachable_stages, (std::vector<std::string>{"s", "b", "x"}));
  EXPECT_EQ(result.unreachable_stages, std::vector<std::string>{"u"});
  const auto empty = verify_workflow(workflow_of(R"({"id":"w","name":"n","start":"s","stages":[],"edges":[]})"));
  EXPECT_TRUE(empty.reachable_stages.empty());
  EXPECT_TRUE(empty.unreachable_stages.empty());
}

TEST(WorkflowChecker, OnlyErrorsOfTheProposalCheckCount) {
  // Two identical tool calls only warn; three are an error of the check.
  auto calls = [](int count) {
    std::string actions = "[";
    for (int i = 0; i < count; ++i) actions += (i ? "," : "") + tool_call("c" + std::to_string(i), "t");
    return proposal(actions + "]");
  };
  const auto warned = verify_workflow(workflow_of(workflow_text({stage("s", calls(2))})));
  EXPECT_TRUE(texts(warned).empty());
  EXPECT_TRUE(warned.valid);
  const auto failed = verify_workflow(workflow_of(workflow_text({stage("s", calls(3))})));
  EXPECT_EQ(texts(failed),
            std::vector<std::string>{issue("error", "s", "[proposal] repeated identical tool call: t (3x) \u{2014} likely loop")});
  EXPECT_FALSE(failed.valid);
}

TEST(WorkflowChecker, TheTextFormQuotesOnlyControlCharacters) {
  const halyn_workflow::WorkflowIssue quoted{"error", "s", std::string("a\"b\nc") + '\0' + "d\u200Be\\"};
  EXPECT_EQ(quoted.to_string(),
            "WorkflowIssue { severity: \"error\", stage_id: Some(\"s\"), message: \"a\\\"b\\nc\\u{0}d\u200Be\\\\\" }");
  const halyn_workflow::WorkflowIssue plain{"warning", std::nullopt, "m"};
  EXPECT_EQ(plain.to_string(), "WorkflowIssue { severity: \"warning\", stage_id: None, message: \"m\" }");
}

TEST(WorkflowChecker, SemanticWarningsNameKeysNoStageProduces) {
  const std::string on_input = R"([{"key":"user_input","operator":"exists"}])";
  const std::string on_k = R"([{"key":"k","operator":"exists"}])";
  const std::string body_write =
      R"({"type":"for_each","items_from":"xs","body":)" + proposal("[" + tool_call("t", "t", R"({"k":1})") + "]") + "}";
  const struct {
    std::string document;
    std::vector<std::string> warnings;
  } rows[] = {
      {workflow_text({stage("s", kStep), stage("b", kStep)}, {edge("s", "b", on_input)}), {}},
      {workflow_text({stage("s", body_write), stage("b", kStep)}, {edge("s", "b", on_k)}),
       {"edge s->b branches on state key 'k', which no stage produces (the branch may never be taken)"}},
      {workflow_text({stage("s", proposal("[" + tool_call("t", "t", R"({"k":1})") + "]")), stage("b", kStep)},
                     {edge("b", "s", on_k)}),
       {}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(halyn_workflow::semantic_issues(workflow_of(row.document)), row.warnings) << row.document;
  }
}

// Under ASan a recursive search over this chain would exhaust the stack.
TEST(WorkflowChecker, AChainOfFiftyThousandStagesIsChecked) {
  halyn_workflow::Workflow chain{.id = "w", .name = "n", .start = "s0"};
  constexpr int kStages = 50'000;
  for (int i = 0; i < kStages; ++i) {
    chain.stages.push_back(halyn_workflow::Stage{.id = "s" + std::to_string(i), .name = "n",
                                                 .step = halyn_workflow::ApprovalStep{.output_key = "k"}});
    if (i > 0) chain.edges.push_back(halyn_workflow::Edge{.from = "s" + std::to_string(i - 1), .to = "s" + std::to_string(i)});
  }
  auto result = verify_workflow(chain);
  EXPECT_TRUE(result.valid);
  EXPECT_FALSE(result.has_cycles);
  EXPECT_EQ(result.reachable_stages.size(), static_cast<std::size_t>(kStages));
  chain.edges.push_back(halyn_workflow::Edge{.from = "s49999", .to = "s0"});
  EXPECT_TRUE(verify_workflow(chain).has_cycles);
}

}  // namespace workflow_checker_test
