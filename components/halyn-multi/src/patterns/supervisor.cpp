#include "halyn/multi/patterns/supervisor.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "halyn/core/log.hpp"
#include "halyn/core/text.hpp"
#include "halyn/multi/patterns/swarm.hpp"
#include "agent_step.hpp"

namespace halyn_multi::patterns {

namespace supervisor_impl {

constexpr std::string_view kReviewTask =
    "Original task: {}\n\nRound {} results:\n{}\n\nReview these results. If they are satisfactory, respond with "
    "APPROVED followed by a final summary. Otherwise, provide specific feedback for improvement.";
constexpr std::string_view kFeedbackTask = "{}\n\nSupervisor feedback from round {}:\n{}";
constexpr std::string_view kApproved = "APPROVED";
constexpr std::array<std::string_view, 3> kNegations{"NOT", "NEVER", "NO"};
// How many words before "APPROVED" a negation reaches.
constexpr std::size_t kNegationReach = 3;
// What ends a sentence: a negation never reaches across one, so "No issues
// found. APPROVED" approves.
constexpr std::string_view kSentenceEnds = ".!?;\n\r";

// A run of letters and digits, and the sentence it stands in.
struct Word {
  std::string_view text;
  std::size_t sentence = 0;
};

std::vector<Word> words_of(std::string_view text) {
  std::vector<Word> words;
  std::size_t sentence = 0;
  std::size_t start = std::string_view::npos;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 1;
    const char32_t c = halyn_core::decode_utf8_at(text, at, length);
    const bool in_word = halyn_core::is_alphabetic(c) || halyn_core::is_numeric(c);
    if (in_word && start == std::string_view::npos) start = at;
    if (!in_word && start != std::string_view::npos) {
      words.push_back({text.substr(start, at - start), sentence});
      start = std::string_view::npos;
    }
    if (c < 0x80 && kSentenceEnds.find(static_cast<char>(c)) != std::string_view::npos) ++sentence;
    at += length;
  }
  if (start != std::string_view::npos) words.push_back({text.substr(start), sentence});
  return words;
}

}  // namespace supervisor_impl

bool approves(std::string_view reply) {
  using namespace supervisor_impl;
  const std::string upper = halyn_core::to_uppercase(reply);
  const auto words = words_of(upper);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i].text != kApproved) continue;
    bool negated = false;
    for (std::size_t back = 1; back <= kNegationReach && back <= i; ++back) {
      const Word& before = words[i - back];
      if (before.sentence != words[i].sentence) break;
      negated = negated || std::ranges::find(kNegations, before.text) != kNegations.end();
    }
    if (!negated) return true;
  }
  return false;
}

std::string strip_approved_prefix(std::string_view reply) {
  const std::string upper = halyn_core::to_uppercase(reply);
  constexpr std::size_t kPrefix = supervisor_impl::kApproved.size() + 1;
  if (upper.size() >= kPrefix && upper.starts_with(supervisor_impl::kApproved) &&
      std::string_view(":.\n ").find(upper[kPrefix - 1]) != std::string_view::npos) {
    return std::string(halyn_core::trim_whitespace(reply.substr(kPrefix)));
  }
  return std::string(reply);
}

boost::asio::awaitable<std::expected<SupervisorResult, MultiError>> Supervisor::run(
    std::string task, std::shared_ptr<AgentRunner> runner, const SharedInfra& infra, PatternCancel cancel) const {
  using namespace supervisor_impl;
  namespace log = halyn_core::log;
  auto span = log::Span::open(log::Level::info, "halyn_multi::patterns::supervisor", "multi.supervisor", {});
  SupervisorResult result{.task = std::move(task)};
  const Swarm team = Swarm::make(workers, SwarmMode::parallel);
  std::string current_task = result.task;
  for (std::uint32_t round = 1; round <= max_rounds && !is_cancelled(cancel); ++round) {
    HALYN_CO_ASSIGN_OR_RETURN(SwarmResult worked, co_await team.run(current_task, runner, infra, cancel));
    std::string lines;
    for (const AgentOutput& output : worked.outputs) {
      if (is_usable(output)) append_answer_line(lines, output, kFindingsLineBytes);
    }
    result.rounds.push_back(std::move(worked.outputs));
    if (is_cancelled(cancel)) break;

    auto review = co_await detail::run_agent_step(infra, *runner, supervisor,
                                                  fmt::format(fmt::runtime(kReviewTask), result.task, round, lines));
    if (review.refused) {
      result.final_answer = fmt::format(fmt::runtime(kBudgetExhaustedAnswer), review.refused->message);
      result.supervisor_feedback.push_back(std::move(review.refused->message));
      co_return result;
    }
    if (review.failed) co_return std::unexpected(std::move(*review.failed));
    const std::string& reply = result.supervisor_feedback.emplace_back(std::move(review.output->answer));
    if (approves(reply)) {
      result.approved = true;
      result.final_answer = strip_approved_prefix(reply);
      co_return result;
    }
    current_task = fmt::format(fmt::runtime(kFeedbackTask), result.task, round, reply);
  }
  result.final_answer = fmt::format(fmt::runtime(kMaxRoundsAnswer),
                                    result.supervisor_feedback.empty() ? "" : result.supervisor_feedback.back());
  co_return result;
}

}  // namespace halyn_multi::patterns
