// The adversarial review: one reviewer agent checks finished work against a
// list of acceptance criteria and answers with a JSON verdict, one finding
// per criterion; the review decides from the findings whether the work
// passes. A reply that cannot be read as a verdict never passes: it is
// inconclusive.
//
// The reviewer is admitted by the run's budget (refused: "coordination
// budget exhausted: {}", and no call), runs once, unchanged, on a fresh
// runtime without tools and a fresh mailbox, and its output is charged to
// the budget. A runner error becomes "agent '{reviewer}' failed: adversarial
// review failed: {error}". The pattern writes nothing to the run's state or
// event log; the workflow engine records what it needs of the result.
//
// Pass rules (severities compared exactly, so "Major" is neither "major" nor
// "blocker"): an inconclusive review fails; a strict one passes when no
// finding has severity "blocker" (passed or not) and no failed finding has
// severity "major"; a lenient one when more than half of the findings (the
// half rounded down) passed. The workflow engine builds every review strict.
//
// Every run is inside an INFO span "multi.adversarial_review" (target
// halyn_multi::patterns::adversarial_review). Thread-safety: read-only while
// it runs; the record and `infra` are borrowed until the operation ends.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/multi/agent.hpp"
#include "halyn/multi/agent_runner.hpp"
#include "halyn/multi/error.hpp"
#include "halyn/multi/review_finding.hpp"
#include "halyn/multi/shared.hpp"

namespace halyn_multi::patterns {

inline constexpr std::string_view kReviewFailed = "adversarial review failed: {}";
// At most this many bytes of an unreadable reply are quoted in its finding.
inline constexpr std::size_t kQuotedReplyBytes = 1024;

// In memory only; the workflow engine turns it into a review output.
struct AdversarialReviewResult {
  // As the runner returned it; the answer is the raw reply.
  AgentOutput reviewer;
  // The numbered criteria exactly as the reviewer's task shows them.
  std::string criteria_text;
  // In reply order; never empty.
  std::vector<ReviewFinding> findings;
  // Findings of severity exactly "blocker", passed or not.
  std::uint64_t blocker_count = 0;
  bool passed = false;
  // The reply could not be read as a verdict.
  bool inconclusive = false;
};

struct ParsedFindings {
  // Never empty.
  std::vector<ReviewFinding> findings;
  bool inconclusive = false;
};

// Reads a reviewer's reply: the first JSON object in it (fenced or between
// balanced braces); its "findings" array, skipping elements without a
// string "criterion", a boolean "passed" and a string "evidence" (a missing
// or non-string "severity" is "major"); with no usable finding, its boolean
// top-level "passed" as one "overall" finding; otherwise one inconclusive
// "overall" finding quoting the trimmed reply (at most kQuotedReplyBytes,
// cut on a character boundary, then "… [truncated]"). Pure.
ParsedFindings parse_findings(std::string_view reply);

// "1. first\n2. second", no line break after the last; "" for none.
std::string criteria_text(const std::vector<std::string>& criteria);

struct AdversarialReview {
  AgentSpec reviewer;
  // In the order the reviewer sees them; may be empty.
  std::vector<std::string> criteria;
  bool strict = true;

  // The reviewer's task: criteria text and work text inside the fixed
  // frame with its instruction block.
  std::string reviewer_task(std::string_view work) const;

  boost::asio::awaitable<std::expected<AdversarialReviewResult, MultiError>> run(
      std::string work, std::shared_ptr<AgentRunner> runner, const SharedInfra& infra) const;
};

}  // namespace halyn_multi::patterns
