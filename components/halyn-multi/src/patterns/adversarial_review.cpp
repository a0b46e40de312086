#include "halyn/multi/patterns/adversarial_review.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "halyn/core/json_access.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/text.hpp"
#include "halyn/ir/json_extract.hpp"
#include "agent_step.hpp"

namespace halyn_multi::patterns {

namespace adversarial_review_impl {

namespace json = halyn_core::json;

constexpr std::string_view kTaskFrame =
    "You are an adversarial reviewer. Your job is to find problems.\n\n## Acceptance Criteria\n{}\n\n## Work Output "
    "to Review\n{}\n\n{}";
constexpr std::string_view kInstructions =
    "## Instructions\n"
    "Evaluate the work output against EACH acceptance criterion above.\n"
    "For each criterion, determine if it PASSES or FAILS. Provide specific evidence\n"
    "(file paths, line numbers, code snippets, or direct quotes from the output).\n"
    "\n"
    "Be strict. If a criterion is ambiguous, assume it should be fully met.\n"
    "Flag anything suspicious as a \"blocker\" or \"major\" finding.\n"
    "\n"
    "Respond with a JSON object:\n"
    "```json\n"
    "{\n"
    "  \"passed\": true/false,\n"
    "  \"findings\": [\n"
    "    {\n"
    "      \"criterion\": \"criterion text\",\n"
    "      \"passed\": true/false,\n"
    "      \"evidence\": \"specific evidence with file:line references\",\n"
    "      \"severity\": \"blocker|major|minor|info\"\n"
    "    }\n"
    "  ]\n"
    "}\n"
    "```";

constexpr std::string_view kOverall = "overall";
constexpr std::string_view kCleanPass = "reviewer reported a clean pass with no per-criterion findings";
constexpr std::string_view kPlainFailure = "reviewer reported failure with no per-criterion findings";
constexpr std::string_view kUnreadable =
    "reviewer response could not be parsed into a verdict; treat as not verified. raw: ";
constexpr std::string_view kTruncated = "… [truncated]";
constexpr std::string_view kBlocker = "blocker";
constexpr std::string_view kMajor = "major";

std::optional<ReviewFinding> finding_of(const json::Json& element) {
  auto criterion = json::string_of(json::member(element, "criterion"));
  const json::Json* passed = json::member(element, "passed");
  auto evidence = json::string_of(json::member(element, "evidence"));
  if (!criterion || passed == nullptr || !passed->is_boolean() || !evidence) return std::nullopt;
  return ReviewFinding{std::string(*criterion), passed->get<bool>(), std::string(*evidence),
                       std::string(json::string_of(json::member(element, "severity")).value_or(kMajor))};
}

// The findings of a parsed verdict; none when it holds no usable one and no
// boolean "passed".
std::optional<std::vector<ReviewFinding>> verdict_findings(const json::Json& verdict) {
  std::vector<ReviewFinding> findings;
  if (const json::Json* listed = json::member(verdict, "findings"); listed != nullptr && listed->is_array()) {
    for (const json::Json& element : *listed) {
      if (auto finding = finding_of(element)) findings.push_back(std::move(*finding));
    }
  }
  if (!findings.empty()) return findings;
  const json::Json* passed = json::member(verdict, "passed");
  if (passed == nullptr || !passed->is_boolean()) return std::nullopt;
  if (passed->get<bool>()) {
    findings.push_back({std::string(kOverall), true, std::string(kCleanPass), "info"});
  } else {
    findings.push_back({std::string(kOverall), false, std::string(kPlainFailure), std::string(kMajor)});
  }
  return findings;
}

ReviewFinding unreadable(std::string_view reply) {
  const std::string_view trimmed = halyn_core::trim_whitespace(reply);
  std::string evidence(kUnreadable);
  if (trimmed.size() > kQuotedReplyBytes) {
    evidence += halyn_core::utf8_prefix(trimmed, kQuotedReplyBytes);
    evidence += kTruncated;
  } else {
    evidence += trimmed;
  }
  return {std::string(kOverall), false, std::move(evidence), "inconclusive"};
}

bool passes(const std::vector<ReviewFinding>& findings, std::uint64_t blockers, bool strict) {
  if (strict) {
    return blockers == 0 && std::ranges::none_of(findings, [](const ReviewFinding& finding) {
             return !finding.passed && finding.severity == kMajor;
           });
  }
  const auto passed = static_cast<std::size_t>(std::ranges::count_if(findings, &ReviewFinding::passed));
  return passed > findings.size() / 2;
}

}  // namespace adversarial_review_impl

ParsedFindings parse_findings(std::string_view reply) {
  using namespace adversarial_review_impl;
  if (auto object = halyn_ir::extract_json_object(reply)) {
    if (auto verdict = json::parse(*object)) {
      if (auto findings = verdict_findings(*verdict)) return {std::move(*findings), false};
    }
  }
  return {{unreadable(reply)}, true};
}

std::string criteria_text(const std::vector<std::string>& criteria) {
  std::string text;
  for (std::size_t i = 0; i < criteria.size(); ++i) {
    if (i > 0) text += '\n';
    text += fmt::format("{}. {}", i + 1, criteria[i]);
  }
  return text;
}

std::string AdversarialReview::reviewer_task(std::string_view work) const {
  using namespace adversarial_review_impl;
  return fmt::format(fmt::runtime(kTaskFrame), criteria_text(criteria), work, kInstructions);
}

boost::asio::awaitable<std::expected<AdversarialReviewResult, MultiError>> AdversarialReview::run(
    std::string work, std::shared_ptr<AgentRunner> runner, const SharedInfra& infra) const {
  using namespace adversarial_review_impl;
  namespace log = halyn_core::log;
  auto span = log::Span::open(log::Level::info, "halyn_multi::patterns::adversarial_review",
                              "multi.adversarial_review", {});
  auto step = co_await detail::run_agent_step(infra, *runner, reviewer, reviewer_task(work));
  if (step.refused) co_return halyn_core::fail(MultiErrc::budget_exhausted, step.refused->message);
  if (step.failed) {
    co_return halyn_core::fail(MultiErrc::agent_failed, reviewer.name,
                               fmt::format(fmt::runtime(kReviewFailed), step.failed->message));
  }
  AdversarialReviewResult result{.reviewer = std::move(*step.output), .criteria_text = criteria_text(criteria)};
  auto parsed = parse_findings(result.reviewer.answer);
  result.findings = std::move(parsed.findings);
  result.inconclusive = parsed.inconclusive;
  result.blocker_count = static_cast<std::uint64_t>(std::ranges::count_if(
      result.findings, [](const ReviewFinding& finding) { return finding.severity == kBlocker; }));
  result.passed = !result.inconclusive && passes(result.findings, result.blocker_count, strict);
  co_return result;
}

}  // namespace halyn_multi::patterns
