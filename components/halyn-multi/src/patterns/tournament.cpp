#include "halyn/multi/patterns/tournament.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "halyn/core/json_access.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/text.hpp"
#include "halyn/ir/json_extract.hpp"
#include "halyn/multi/mailbox.hpp"
#include "agent_step.hpp"
#include "joined_tasks.hpp"
#include "swarm_steps.hpp"

namespace halyn_multi::patterns {

namespace tournament_impl {

namespace json = halyn_core::json;

constexpr std::string_view kJudgeName = "{}_{}_vs_{}";
constexpr std::string_view kJudgeTask =
    "You are judging a head-to-head comparison for this task:\n\n## Task\n{}\n\n## Candidate A\n{}\n\n## Candidate "
    "B\n{}\n\nDecide which candidate better accomplishes the task. Be decisive.\nRespond with a JSON "
    "object:\n```json\n{{\"winner\": \"A\", \"rationale\": \"one sentence why\"}}\n```\n`winner` must be exactly "
    "\"A\" or \"B\".";

constexpr std::array<std::string_view, 5> kMarkersOfA{"CANDIDATE A", "WINNER: A", "WINNER A", "\"A\"", "ANSWER A"};
constexpr std::array<std::string_view, 5> kMarkersOfB{"CANDIDATE B", "WINNER: B", "WINNER B", "\"B\"", "ANSWER B"};

// The verdict of the JSON object in the reply, when it has a string "winner".
std::optional<Verdict> json_verdict(std::string_view reply) {
  auto object = halyn_ir::extract_json_object(reply);
  if (!object) return std::nullopt;
  auto value = json::parse(*object);
  if (!value) return std::nullopt;
  auto winner = json::string_of(json::member(*value, "winner"));
  if (!winner) return std::nullopt;
  const std::string_view side = halyn_core::trim_whitespace(*winner);
  return Verdict{side == "B" || side == "b",
                 std::string(json::string_of(json::member(*value, "rationale")).value_or(""))};
}

// The first offset of any of `markers` in `text`, npos for none.
std::size_t first_marker(std::string_view text, const std::array<std::string_view, 5>& markers) {
  std::size_t first = std::string_view::npos;
  for (std::string_view marker : markers) first = std::min(first, text.find(marker));
  return first;
}

// Whether the first lone "A" or "B" of `text` is a "B"; none when there is
// none.
std::optional<bool> lone_letter_is_b(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != 'A' && text[i] != 'B') continue;
    if (i > 0 && halyn_core::is_ascii_alnum(text[i - 1])) continue;
    if (i + 1 < text.size() && halyn_core::is_ascii_alnum(text[i + 1])) continue;
    return text[i] == 'B';
  }
  return std::nullopt;
}

}  // namespace tournament_impl

Verdict parse_verdict(std::string_view reply) {
  using namespace tournament_impl;
  if (auto verdict = json_verdict(reply)) return std::move(*verdict);
  const std::string upper = halyn_core::to_uppercase(reply);
  const std::size_t a = first_marker(upper, kMarkersOfA);
  const std::size_t b = first_marker(upper, kMarkersOfB);
  bool b_wins = false;
  if (a != std::string_view::npos || b != std::string_view::npos) {
    b_wins = b < a;
  } else {
    b_wins = lone_letter_is_b(upper).value_or(false);
  }
  return Verdict{b_wins, std::string(kHeuristicVerdict)};
}

AgentOutput failed_output(std::string name, std::string error) {
  return error_output(std::move(name), std::move(error));
}

boost::asio::awaitable<std::vector<AgentOutput>> Tournament::gather_candidates(const std::string& task,
                                                                               std::shared_ptr<AgentRunner> runner,
                                                                               const SharedInfra& infra,
                                                                               const PatternCancel& cancel) const {
  using Run = std::expected<AgentOutput, MultiError>;
  auto mailbox = std::make_shared<Mailbox>();
  auto executor = co_await boost::asio::this_coro::executor;
  detail::JoinedTasks<Run> tasks(competitors.size());
  std::vector<std::optional<AgentOutput>> settled(competitors.size());
  for (std::size_t slot = 0; slot < competitors.size(); ++slot) {
    const AgentSpec& spec = competitors[slot];
    if (is_cancelled(cancel)) {
      settled[slot] = cancelled_output(spec.name);
      continue;
    }
    if (auto admitted = infra.begin_agent(); !admitted) {
      settled[slot] = budget_skipped_output(spec.name, admitted.error());
      continue;
    }
    auto runtime = std::make_shared<halyn_engine::executor::Runtime>(infra.make_runtime());
    co_await detail::register_tools(*runtime, spec);
    // The task owns its runtime: a cancelled gathering may end before it.
    auto candidate = [](std::shared_ptr<AgentRunner> runner, AgentSpec spec, std::string task,
                        std::shared_ptr<halyn_engine::executor::Runtime> runtime,
                        std::shared_ptr<Mailbox> mailbox) -> boost::asio::awaitable<Run> {
      co_return co_await runner->run(std::move(spec), std::move(task), *runtime, std::move(mailbox));
    };
    tasks.spawn(executor, slot, candidate(runner, spec, task, std::move(runtime), mailbox));
  }

  auto joined = co_await tasks.join(cancel);
  std::vector<AgentOutput> candidates;
  candidates.reserve(competitors.size());
  for (std::size_t slot = 0; slot < competitors.size(); ++slot) {
    const std::string& name = competitors[slot].name;
    if (settled[slot]) {
      candidates.push_back(std::move(*settled[slot]));
    } else if (!joined[slot]) {
      candidates.push_back(is_cancelled(cancel) ? cancelled_output(name)
                                                : failed_output(name, std::string(kMissingJoinResult)));
    } else if (!*joined[slot]) {
      candidates.push_back(failed_output(name, fmt::format(fmt::runtime(kJoinError), joined[slot]->error())));
    } else if (Run& run = **joined[slot]; !run) {
      candidates.push_back(failed_output(name, std::move(run.error().message)));
    } else {
      infra.record_output(*run);
      candidates.push_back(std::move(*run));
    }
  }
  co_return candidates;
}

boost::asio::awaitable<Verdict> Tournament::judge_pair(const std::string& task, const Entrant& a, const Entrant& b,
                                                       AgentRunner& runner, const SharedInfra& infra) const {
  using namespace tournament_impl;
  AgentSpec match_judge = judge;
  match_judge.name = fmt::format(fmt::runtime(kJudgeName), judge.name, a.name, b.name);
  // Built here, one match at a time: a prompt holds two whole answers.
  std::string prompt = fmt::format(fmt::runtime(kJudgeTask), task, a.answer, b.answer);
  auto step = co_await detail::run_agent_step(infra, runner, std::move(match_judge), std::move(prompt));
  if (step.refused) co_return Verdict{false, std::string(kJudgeRefused)};
  if (step.failed) co_return Verdict{false, fmt::format(fmt::runtime(kJudgeFailed), step.failed->message)};
  co_return parse_verdict(step.output->answer);
}

boost::asio::awaitable<TournamentResult> Tournament::run(std::string task, std::shared_ptr<AgentRunner> runner,
                                                         const SharedInfra& infra, PatternCancel cancel) const {
  namespace log = halyn_core::log;
  auto span = log::Span::open(log::Level::info, "halyn_multi::patterns::tournament", "multi.tournament", {});
  TournamentResult result;
  result.task = std::move(task);
  result.candidates = co_await gather_candidates(result.task, runner, infra, cancel);

  std::vector<Entrant> entrants;
  for (const AgentOutput& candidate : result.candidates) {
    if (is_usable(candidate)) entrants.push_back(Entrant{candidate.name, candidate.answer});
  }
  if (entrants.empty()) co_return result;
  std::vector<std::string> eliminated;
  for (std::uint32_t round = 1; entrants.size() > 1; ++round) {
    std::vector<Entrant> next;
    for (std::size_t i = 0; i + 1 < entrants.size(); i += 2) {
      if (is_cancelled(cancel)) co_return result;
      Entrant& a = entrants[i];
      Entrant& b = entrants[i + 1];
      Verdict verdict = co_await judge_pair(result.task, a, b, *runner, infra);
      Entrant& winner = verdict.b_wins ? b : a;
      Entrant& loser = verdict.b_wins ? a : b;
      result.matches.push_back(MatchResult{round, a.name, b.name, winner.name, std::move(verdict.rationale)});
      eliminated.push_back(std::move(loser.name));
      next.push_back(std::move(winner));
    }
    if (entrants.size() % 2 == 1) next.push_back(std::move(entrants.back()));
    entrants = std::move(next);
  }
  result.winner_name = entrants.front().name;
  result.winner_answer = std::move(entrants.front().answer);
  result.ranking.push_back(std::move(entrants.front().name));
  result.ranking.insert(result.ranking.end(), std::make_move_iterator(eliminated.rbegin()),
                        std::make_move_iterator(eliminated.rend()));
  co_return result;
}

}  // namespace halyn_multi::patterns
