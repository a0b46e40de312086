// The adversarial review: how replies read as findings, the pass rules, the
// reviewer's task text and the budget and runner failures.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/multi/patterns/adversarial_review.hpp"
#include "halyn/testing/scripted_agent_runner.hpp"

namespace adversarial_review_test {

namespace json = halyn_core::json;
namespace patterns = halyn_multi::patterns;
using halyn_core::block_on;
using halyn_multi::AgentSpec;
using halyn_multi::BudgetLimits;
using halyn_multi::MultiErrc;
using halyn_multi::SharedInfra;
using halyn_testing::ScriptedAgentRunner;

struct ReviewRun {
  explicit ReviewRun(BudgetLimits limits = {}) : infra(SharedInfra::make().with_budget(limits)) {}
  std::expected<patterns::AdversarialReviewResult, halyn_multi::MultiError> run(
      std::string reply, bool strict = true, std::vector<std::string> criteria = {"works"}) {
    runner->script("rev", {.answer = std::move(reply)});
    const patterns::AdversarialReview review{AgentSpec::make("rev", ""), std::move(criteria), strict};
    return block_on(review.run("the work", runner, infra));
  }
  SharedInfra infra;
  std::shared_ptr<ScriptedAgentRunner> runner = std::make_shared<ScriptedAgentRunner>();
};

std::string fenced(std::string_view object) { return "Here is my verdict.\n```json\n" + std::string(object) + "\n```"; }

TEST(AdversarialReview, RepliesReadAsFindingsAndVerdicts) {
  const std::string one_minor = fenced(
      R"({"passed":false,"findings":[{"criterion":"a","passed":true,"evidence":"ok","severity":"info"},)"
      R"({"criterion":"b","passed":false,"evidence":"x","severity":"minor"}]})");
  const std::string one_major = fenced(
      R"({"findings":[{"criterion":"a","passed":true,"evidence":"ok","severity":"info"},)"
      R"({"criterion":"b","passed":false,"evidence":"x","severity":"major"}]})");
  const struct {
    std::string reply;
    // The findings as JSON, or "" to check only the flags.
    std::string findings;
    bool passed;
    bool inconclusive;
    std::uint64_t blockers;
  } rows[] = {
      {"Looks fine to me.",
       R"([{"criterion":"overall","passed":false,"evidence":"reviewer response could not be parsed into a )"
       R"(verdict; treat as not verified. raw: Looks fine to me.","severity":"inconclusive"}])",
       false, true, 0},
      {"{not json", "", false, true, 0},
      {R"({"findings":"none"})", "", false, true, 0},
      {one_minor, "", true, false, 0},
      {one_major, "", false, false, 0},
      {R"({"findings":[{"criterion":"a","passed":true,"evidence":"e","severity":"blocker"}]})", "", false, false, 1},
      {R"({"findings":[{"criterion":"a","passed":false,"evidence":"e","severity":"Major"},)"
       R"({"criterion":"b","passed":true,"evidence":"e","severity":"Blocker"}]})",
       "", true, false, 0},
      {R"({"passed":true,"findings":[]})",
       R"([{"criterion":"overall","passed":true,"evidence":"reviewer reported a clean pass with no )"
       R"(per-criterion findings","severity":"info"}])",
       true, false, 0},
      {R"({"passed":false})",
       R"([{"criterion":"overall","passed":false,"evidence":"reviewer reported failure with no )"
       R"(per-criterion findings","severity":"major"}])",
       false, false, 0},
      // No usable element: every one lacks evidence, so the top-level flag decides.
      {R"({"passed":true,"findings":[{"criterion":"a","passed":false},3,{"criterion":"b","passed":false}]})",
       R"([{"criterion":"overall","passed":true,"evidence":"reviewer reported a clean pass with no )"
       R"(per-criterion findings","severity":"info"}])",
       true, false, 0},
      {R"({"passed":true,"findings":[{"criterion":"a","passed":false,"evidence":"e"}]})",
       R"([{"criterion":"a","passed":false,"evidence":"e","severity":"major"}])", false, false, 0},
      // Unusable elements are skipped; a non-string severity is "major", an empty one stays.
      {R"({"findings":[{"criterion":1,"passed":true,"evidence":"e"},)"
       R"({"criterion":"a","passed":true,"evidence":"e","severity":7},)"
       R"({"criterion":"b","passed":"yes","evidence":"e"},{"criterion":"c","passed":false,"evidence":"e","severity":""}]})",
       R"([{"criterion":"a","passed":true,"evidence":"e","severity":"major"},)"
       R"({"criterion":"c","passed":false,"evidence":"e","severity":""}])",
       true, false, 0},
  };
  for (const auto& row : rows) {
    ReviewRun review;
    auto result = review.run(row.reply);
    ASSERT_TRUE(result) << row.reply;
    if (!row.findings.empty()) EXPECT_EQ(json::write(result->findings), row.findings) << row.reply;
    EXPECT_EQ(result->passed, row.passed) << row.reply;
    EXPECT_EQ(result->inconclusive, row.inconclusive) << row.reply;
    EXPECT_EQ(result->blocker_count, row.blockers) << row.reply;
    EXPECT_EQ(result->reviewer.answer, row.reply);
  }
}

TEST(AdversarialReview, ALenientReviewNeedsMoreThanHalfPassed) {
  auto finding = [](bool passed) {
    return std::string(R"({"criterion":"c","passed":)") + (passed ? "true" : "false") +
           R"(,"evidence":"e","severity":"blocker"})";
  };
  const struct {
    std::vector<bool> findings;
    bool passed;
  } rows[] = {
      {{true, false}, false},
      {{true, true, false}, true},
      {{true, true, false, false}, false},
      {{true, true, true, false}, true},
      {{true, true, true, false, false}, true},
  };
  for (const auto& row : rows) {
    std::string reply = R"({"findings":[)";
    for (std::size_t i = 0; i < row.findings.size(); ++i) reply += (i > 0 ? "," : "") + finding(row.findings[i]);
    reply += "]}";
    ReviewRun review;
    auto result = review.run(reply, /*strict=*/false);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->passed, row.passed) << reply;
    // Blockers are counted under both rules, but decide only a strict one.
    EXPECT_EQ(result->blocker_count, row.findings.size());
  }
}

TEST(AdversarialReview, AnUnreadableReplyIsQuotedTrimmedAndCut) {
  const std::string prefix = "reviewer response could not be parsed into a verdict; treat as not verified. raw: ";
  // "é" is two bytes; with one leading byte it straddles byte 1024.
  const std::string across = "x" + [] {
    std::string text;
    while (text.size() < 2000) text += "é";
    return text;
  }();
  const struct {
    std::string reply;
    std::string quoted;
  } rows[] = {
      {" \n\t" + std::string(2000, 'p') + "  \n", std::string(1024, 'p') + "… [truncated]"},
      {across, across.substr(0, 1023) + "… [truncated]"},
      {"  " + std::string(1024, 'q') + "\n", std::string(1024, 'q')},
  };
  for (const auto& row : rows) {
    auto parsed = patterns::parse_findings(row.reply);
    ASSERT_TRUE(parsed.inconclusive);
    ASSERT_EQ(parsed.findings.size(), 1u);
    EXPECT_EQ(parsed.findings[0].evidence, prefix + row.quoted);
  }
}

TEST(AdversarialReview, TheReviewerGetsTheCriteriaAndTheWorkInTheFixedFrame) {
  const std::string instructions =
      "## Instructions\nEvaluate the work output against EACH acceptance criterion above.\nFor each criterion, "
      "determine if it PASSES or FAILS. Provide specific evidence\n(file paths, line numbers, code snippets, or "
      "direct quotes from the output).\n\nBe strict. If a criterion is ambiguous, assume it should be fully "
      "met.\nFlag anything suspicious as a \"blocker\" or \"major\" finding.\n\nRespond with a JSON "
      "object:\n```json\n{\n  \"passed\": true/false,\n  \"findings\": [\n    {\n      \"criterion\": \"criterion "
      "text\",\n      \"passed\": true/false,\n      \"evidence\": \"specific evidence with file:line "
      "references\",\n      \"severity\": \"blocker|major|minor|info\"\n    }\n  ]\n}\n```";
  const std::string head = "You are an adversarial reviewer. Your job is to find problems.\n\n## Acceptance Criteria\n";
  const struct {
    std::vector<std::string> criteria;
    std::string criteria_text;
  } rows[] = {
      {{}, ""},
      {{"compiles", "has tests"}, "1. compiles\n2. has tests"},
  };
  for (const auto& row : rows) {
    ReviewRun review;
    auto result = review.run(R"({"passed":true})", true, row.criteria);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->criteria_text, row.criteria_text);
    const auto calls = review.runner->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].task,
              head + row.criteria_text + "\n\n## Work Output to Review\nthe work\n\n" + instructions);
    EXPECT_TRUE(calls[0].spec.tools.empty());
  }
}

TEST(AdversarialReview, ARefusedOrFailingReviewerFailsTheReview) {
  ReviewRun exhausted(BudgetLimits{.max_agents = 0});
  auto refused = exhausted.run(R"({"passed":true})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, MultiErrc::budget_exhausted);
  EXPECT_TRUE(refused.error().message.starts_with("coordination budget exhausted: coordination budget agent cap"))
      << refused.error().message;
  EXPECT_TRUE(exhausted.runner->calls().empty());

  ReviewRun failing;
  failing.runner->script("rev", {.failure = halyn_core::make_error(MultiErrc::agent_failed, "rev", "down")});
  const patterns::AdversarialReview review{AgentSpec::make("rev", ""), {}, true};
  auto failed = block_on(review.run("w", failing.runner, failing.infra));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "agent 'rev' failed: adversarial review failed: agent 'rev' failed: down");
  EXPECT_EQ(failing.infra.budget->snapshot().agents_started, 1u);
}

}  // namespace adversarial_review_test
