// The tournament: competitors answer one task independently, then a judge
// ranks their answers by single elimination, two at a time.
//
// Gathering: one mailbox shared by all competitors; each is admitted (a
// refusal is its budget-skipped output), gets a runtime with its tools, and
// is started as a task of its own; all are started before any is awaited,
// and their results are settled in competitor order (a task that threw is
// "join error: {}", a runner error its text). Only usable candidates enter
// the bracket.
//
// The bracket: entrants meet in pairs from the front (the earlier is A); an
// odd one out has a bye into the next round, after that round's winners.
// Matches run strictly one after another, each judge admitted on its own: a
// refusal lets A win ("budget exhausted: defaulted to first candidate"), a
// failed judge too ("judge failed, defaulted to A: {}"). The judge runs as
// "{judge}_{A}_vs_{B}" and sees both answers in full. The ranking is the
// winner, then the eliminated from the last to the first.
//
// Cancellation: once the token is raised during gathering, the candidates
// still running are no longer waited for (they run on; their outputs are
// dropped and they are reported as cancelled); during judging no further
// match starts, and the result names no winner.
//
// Every run is inside an INFO span "multi.tournament" (target
// halyn_multi::patterns::tournament). Thread-safety: read-only while it
// runs; the record and `infra` are borrowed until the operation ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/record.hpp"
#include "halyn/multi/agent.hpp"
#include "halyn/multi/agent_runner.hpp"
#include "halyn/multi/patterns/pattern_outputs.hpp"
#include "halyn/multi/shared.hpp"

namespace halyn_multi::patterns {

struct MatchResult {
  std::uint32_t round = 0;
  std::string a;
  std::string b;
  std::string winner;
  std::string rationale;
};

inline const auto& json_record(std::type_identity<MatchResult>) {
  using namespace halyn_core::json;
  static const Record<MatchResult> record("MatchResult", {
      field("round", &MatchResult::round),
      field("a", &MatchResult::a),
      field("b", &MatchResult::b),
      field("winner", &MatchResult::winner),
      field("rationale", &MatchResult::rationale),
  });
  return record;
}

// Written only, every key always.
struct TournamentResult {
  std::string task;
  // One per competitor, in competitor order.
  std::vector<AgentOutput> candidates;
  // In the order played.
  std::vector<MatchResult> matches;
  // "" when there was no entrant.
  std::string winner_name;
  std::string winner_answer;
  std::vector<std::string> ranking;
};

inline const auto& json_record(std::type_identity<TournamentResult>) {
  using namespace halyn_core::json;
  static const Record<TournamentResult> record("TournamentResult", {
      field("task", &TournamentResult::task),
      field("candidates", &TournamentResult::candidates),
      field("matches", &TournamentResult::matches),
      field("winner_name", &TournamentResult::winner_name),
      field("winner_answer", &TournamentResult::winner_answer),
      field("ranking", &TournamentResult::ranking),
  });
  return record;
}

inline constexpr std::string_view kJudgeRefused = "budget exhausted: defaulted to first candidate";
inline constexpr std::string_view kJudgeFailed = "judge failed, defaulted to A: {}";
inline constexpr std::string_view kHeuristicVerdict = "verdict parsed heuristically (no JSON winner field)";
inline constexpr std::string_view kMissingJoinResult = "internal: missing join result";

struct Verdict {
  bool b_wins = false;
  std::string rationale;
};

// A judge's reply read as a verdict: the JSON object in it (its string
// "winner", trimmed, is B exactly when it is the one byte "B" or "b"; the
// rationale its string "rationale" or ""); otherwise the earlier of the
// side markers ("CANDIDATE A", "WINNER: A", "WINNER A", "\"A\"", "ANSWER A"
// and the same with B) in the upper-cased reply; otherwise the first lone
// "A" or "B" (no ASCII letter or digit beside it); otherwise A. The last
// three carry kHeuristicVerdict.
Verdict parse_verdict(std::string_view reply);

// An output of a competitor whose run failed: error_output with `error`.
AgentOutput failed_output(std::string name, std::string error);

// A usable candidate in the bracket.
struct Entrant {
  std::string name;
  std::string answer;
};

struct Tournament {
  std::vector<AgentSpec> competitors;
  AgentSpec judge;

  // Never fails: failures are in the candidates and the rationales.
  boost::asio::awaitable<TournamentResult> run(std::string task, std::shared_ptr<AgentRunner> runner,
                                               const SharedInfra& infra, PatternCancel cancel = std::nullopt) const;

  // The candidates, one per competitor in competitor order.
  boost::asio::awaitable<std::vector<AgentOutput>> gather_candidates(const std::string& task,
                                                                     std::shared_ptr<AgentRunner> runner,
                                                                     const SharedInfra& infra,
                                                                     const PatternCancel& cancel) const;

  // One match; A is `a`.
  boost::asio::awaitable<Verdict> judge_pair(const std::string& task, const Entrant& a, const Entrant& b,
                                             AgentRunner& runner, const SharedInfra& infra) const;
};

}  // namespace halyn_multi::patterns
