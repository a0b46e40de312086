// The patterns that settle on one answer: the vote, the supervisor and the
// tournament, over the scripted runner.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/multi/patterns/supervisor.hpp"
#include "halyn/multi/patterns/tournament.hpp"
#include "halyn/multi/patterns/vote.hpp"
#include "halyn/testing/scripted_agent_runner.hpp"

namespace judged_patterns_test {

namespace json = halyn_core::json;
namespace patterns = halyn_multi::patterns;
using halyn_core::block_on;
using halyn_multi::AgentSpec;
using halyn_multi::BudgetLimits;
using halyn_multi::MultiErrc;
using halyn_multi::SharedInfra;
using halyn_testing::ScriptedAgent;
using halyn_testing::ScriptedAgentRunner;

std::vector<AgentSpec> named(std::vector<std::string> names) {
  std::vector<AgentSpec> agents;
  for (std::string& name : names) agents.push_back(AgentSpec::make(std::move(name), ""));
  return agents;
}

// Agents v0, v1, ... answering the given texts, in a run under `limits`.
struct Voters {
  explicit Voters(std::vector<std::string> answers, BudgetLimits limits = {})
      : infra(SharedInfra::make().with_budget(limits)) {
    for (std::size_t i = 0; i < answers.size(); ++i) {
      const std::string name = "v" + std::to_string(i);
      runner->script(name, {.answer = std::move(answers[i])});
      names.push_back(name);
    }
  }
  patterns::VoteResult run(std::optional<ScriptedAgent> synthesizer = std::nullopt) {
    patterns::Vote vote{.agents = named(names)};
    if (synthesizer) {
      runner->script("s", *synthesizer);
      vote = std::move(vote).with_synthesizer(AgentSpec::make("s", ""));
    }
    return block_on(vote.run("T", runner, infra)).value();
  }
  std::optional<std::string> synthesizer_task() const {
    for (const auto& call : runner->calls()) {
      if (call.spec.name == "s") return call.task;
    }
    return std::nullopt;
  }

  std::vector<std::string> names;
  SharedInfra infra;
  std::shared_ptr<ScriptedAgentRunner> runner = std::make_shared<ScriptedAgentRunner>();
};

TEST(Vote, CountsNormalisedAnswersAndKeepsTheFirstVotersText) {
  struct Case {
    std::string name;
    std::vector<std::string> answers;
    std::string winner;
    std::string ratio;
  };
  const Case cases[] = {
      {"case and space", {"Paris", "paris", "Lyon"}, "Paris", "0.6666666666666666"},
      {"one form", {"Yes", " yes ", "YES"}, "Yes", "1.0"},
      {"the full lower-case mapping", {"\u0130stanbul", "i\u0307stanbul"}, "\u0130stanbul", "1.0"},
      {"not the simple one", {"\u0130stanbul", "istanbul"}, "\u0130stanbul", "0.5"},
      {"white space alone", {"   ", "x", "   "}, "   ", "0.6666666666666666"},
      // The tie goes to the form whose first vote comes first.
      {"a tie", {"b", "a"}, "b", "0.5"},
      {"no usable vote", {"", ""}, "", "0.0"},
  };
  for (const Case& c : cases) {
    Voters voters(c.answers);
    auto result = voters.run();
    EXPECT_EQ(result.winner, c.winner) << c.name;
    const std::string written = json::write(result);
    EXPECT_NE(written.find("\"agreement_ratio\":" + c.ratio + "}"), std::string::npos) << c.name << ": " << written;
    EXPECT_EQ(result.votes.size(), c.answers.size()) << c.name;
  }
}

TEST(Vote, TheSynthesizerPicksOrTheFirstUsableAnswerStandsIn) {
  const std::string ascii_300(300, 'x');
  // Bytes 199 and 200 (counting from 1) are one "é".
  const std::string split_at_200 = std::string(199, 'y') + "\xc3\xa9" + "z";
  struct Case {
    std::string name;
    std::vector<std::string> answers;
    std::optional<ScriptedAgent> synthesizer;
    std::optional<std::uint32_t> max_agents;
    std::string winner;
    // The synthesizer's task, when it ran.
    std::optional<std::string> task;
  };
  const Case cases[] = {
      {"one usable vote", {"A", ""}, ScriptedAgent{.answer = "S"}, {}, "S",
       "Task: T\n\nVotes:\n- v0: A\n\nPick the best answer or synthesize a consensus."},
      {"a long vote", {ascii_300}, ScriptedAgent{.answer = "S"}, {}, "S",
       "Task: T\n\nVotes:\n- v0: " + std::string(200, 'x') + "\n\nPick the best answer or synthesize a consensus."},
      {"a character across byte 200", {split_at_200}, ScriptedAgent{.answer = "S"}, {}, "S",
       "Task: T\n\nVotes:\n- v0: " + std::string(199, 'y') + "\n\nPick the best answer or synthesize a consensus."},
      {"an empty answer", {"A", "B"}, ScriptedAgent{.answer = ""}, {}, "",
       "Task: T\n\nVotes:\n- v0: A\n- v1: B\n\nPick the best answer or synthesize a consensus."},
      {"a failed synthesizer", {"A", "B"},
       ScriptedAgent{.failure = halyn_core::make_error(MultiErrc::agent_failed, "s", "down")}, {}, "A",
       "Task: T\n\nVotes:\n- v0: A\n- v1: B\n\nPick the best answer or synthesize a consensus."},
      {"refused by the cap the voters used", {"A", "B"}, ScriptedAgent{.answer = "S"}, 2, "A", std::nullopt},
      {"no usable vote", {"", ""}, ScriptedAgent{.answer = "S"}, {}, "", std::nullopt},
  };
  for (const Case& c : cases) {
    Voters voters(c.answers, BudgetLimits{.max_agents = c.max_agents});
    auto result = voters.run(c.synthesizer);
    EXPECT_EQ(result.winner, c.winner) << c.name;
    EXPECT_EQ(result.agreement_ratio, c.name == "no usable vote" ? 0.0 : 1.0) << c.name;
    EXPECT_EQ(voters.synthesizer_task(), c.task) << c.name;
  }
}

TEST(Supervisor, ApprovalIsAWholeWordThatNoNegationOfItsSentencePrecedes) {
  struct Case {
    std::string reply;
    bool approves;
  };
  const Case cases[] = {
      {"APPROVED: All good.", true},
      {"approved\nSummary text", true},
      {"Looks fine. APPROVED", true},
      {"NOT APPROVED. Fixed now: APPROVED", true},
      {"Approved, though not everything is perfect", true},
      {"No issues found. APPROVED", true},
      {"Looks good, no blockers. APPROVED", true},
      {"Never mind! Approved", true},
      {"Is anything wrong? No? APPROVED", true},
      {"no blockers; approved", true},
      {"No blockers\nAPPROVED", true},
      {"No blockers\r\nAPPROVED", true},
      {"No, approved", false},
      {"Not approved: fix the totals", false},
      {"NOT APPROVED", false},
      {"not-approved", false},
      {"not yet approved", false},
      {"never approved", false},
      {"No, this is not yet approved", false},
      {"DISAPPROVED", false},
      {"unapproved", false},
      {"APPROVEDX", false},
      {"\u00e9APPROVED", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(patterns::approves(c.reply), c.approves) << c.reply;
}

TEST(Supervisor, TheApprovedPrefixIsNineBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"APPROVED: All good.", "All good."}, {"approved\nSummary text", "Summary text"},
      {"Approved.  x  ", "x"},              {"APPROVED", "APPROVED"},
      {"APPROVED:", ""},                    {"Looks fine. APPROVED", "Looks fine. APPROVED"},
      {" APPROVED: x ", " APPROVED: x "},   {"APPROVEDx y", "APPROVEDx y"},
  };
  for (const auto& [reply, answer] : cases) EXPECT_EQ(patterns::strip_approved_prefix(reply), answer) << reply;
}

struct SupervisedRun {
  explicit SupervisedRun(std::vector<std::string> replies, std::uint32_t max_rounds = 1, BudgetLimits limits = {})
      : infra(SharedInfra::make().with_budget(limits)), max_rounds(max_rounds) {
    // The supervisor answers each review with the next reply.
    auto texts = std::make_shared<std::vector<std::string>>(std::move(replies));
    runner->script("boss", {.answer = texts->empty() ? "" : texts->front()});
    replies_ = texts;
  }
  std::expected<patterns::SupervisorResult, halyn_multi::MultiError> run() {
    patterns::Supervisor supervisor{named({"w1", "w2"}), AgentSpec::make("boss", ""), max_rounds};
    if (replies_->size() < 2) return block_on(supervisor.run("T", runner, infra));
    // Two rounds: the reply changes between them, once round 1 was reviewed.
    // The script holds the runner by plain pointer: a shared one would keep
    // the runner, which holds the script, alive for ever.
    runner->script("w1", {.wait = [runner = runner.get(), replies = replies_]() -> boost::asio::awaitable<void> {
                            if (runner->calls().size() > 3) runner->script("boss", {.answer = replies->at(1)});
                            co_return;
                          }});
    return block_on(supervisor.run("T", runner, infra));
  }

  SharedInfra infra;
  std::uint32_t max_rounds;
  std::shared_ptr<ScriptedAgentRunner> runner = std::make_shared<ScriptedAgentRunner>();

 private:
  std::shared_ptr<std::vector<std::string>> replies_;
};

TEST(Supervisor, EndsOnApprovalOrWhenTheRoundsRunOut) {
  struct Case {
    std::string reply;
    bool approved;
    std::string final_answer;
  };
  const Case cases[] = {
      {"APPROVED: All good.", true, "All good."},
      {"approved\nSummary text", true, "Summary text"},
      {"Looks fine. APPROVED", true, "Looks fine. APPROVED"},
      {"NOT APPROVED. Fixed now: APPROVED", true, "NOT APPROVED. Fixed now: APPROVED"},
      {"No issues found. APPROVED", true, "No issues found. APPROVED"},
      {"Looks good, no blockers. APPROVED", true, "Looks good, no blockers. APPROVED"},
      {"APPROVED", true, "APPROVED"},
      {"APPROVED:", true, ""},
      {"Not approved: fix the totals", false, "[max supervision rounds reached] Not approved: fix the totals"},
      {"DISAPPROVED", false, "[max supervision rounds reached] DISAPPROVED"},
      {"not yet approved", false, "[max supervision rounds reached] not yet approved"},
  };
  for (const Case& c : cases) {
    SupervisedRun run({c.reply});
    auto result = run.run();
    ASSERT_TRUE(result) << c.reply;
    EXPECT_EQ(result->approved, c.approved) << c.reply;
    EXPECT_EQ(result->final_answer, c.final_answer) << c.reply;
    EXPECT_EQ(result->supervisor_feedback, std::vector<std::string>{c.reply});
    EXPECT_EQ(result->rounds.size(), 1u);
  }
}

TEST(Supervisor, CarriesOnlyTheLatestFeedback) {
  SupervisedRun run({"F1", "F2"}, 2);
  auto result = run.run();
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->approved);
  EXPECT_EQ(result->final_answer, "[max supervision rounds reached] F2");
  EXPECT_EQ(result->supervisor_feedback, (std::vector<std::string>{"F1", "F2"}));
  ASSERT_EQ(result->rounds.size(), 2u);
  std::vector<std::string> worker_tasks;
  std::vector<std::string> reviews;
  for (const auto& call : run.runner->calls()) {
    (call.spec.name == "boss" ? reviews : worker_tasks).push_back(call.task);
  }
  EXPECT_EQ(worker_tasks, (std::vector<std::string>{"T", "T", "T\n\nSupervisor feedback from round 1:\nF1",
                                                    "T\n\nSupervisor feedback from round 1:\nF1"}));
  ASSERT_EQ(reviews.size(), 2u);
  EXPECT_TRUE(reviews[1].starts_with("Original task: T\n\nRound 2 results:\n")) << reviews[1];
}

TEST(Supervisor, ReviewsEvenARoundWithoutAnswersAndCutsLongOnes) {
  SupervisedRun run({"ok"});
  run.runner->script("w1", {.failure = halyn_core::make_error(MultiErrc::agent_failed, "w1", "down")});
  run.runner->script("w2", {.answer = std::string(400, 'x')});
  ASSERT_TRUE(run.run());
  for (const auto& call : run.runner->calls()) {
    if (call.spec.name != "boss") continue;
    EXPECT_EQ(call.task, "Original task: T\n\nRound 1 results:\n- w2: " + std::string(300, 'x') +
                             "\n\nReview these results. If they are satisfactory, respond with APPROVED followed by "
                             "a final summary. Otherwise, provide specific feedback for improvement.");
  }
}

TEST(Supervisor, ARefusedReviewEndsTheRunAndAFailedOneFailsIt) {
  SupervisedRun capped({"APPROVED"}, 3, BudgetLimits{.max_agents = 2});
  auto result = capped.run();
  ASSERT_TRUE(result);
  const std::string refusal = "coordination budget agent cap reached: 2 of 2 agents already started";
  EXPECT_EQ(result->supervisor_feedback, std::vector<std::string>{refusal});
  EXPECT_EQ(result->final_answer, "[coordination budget exhausted] " + refusal);
  EXPECT_FALSE(result->approved);
  EXPECT_EQ(result->rounds.size(), 1u);

  SupervisedRun failing({});
  failing.runner->script("boss", {.failure = halyn_core::make_error(MultiErrc::agent_failed, "boss", "down")});
  auto failed = failing.run();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "agent 'boss' failed: down");

  SupervisedRun none({}, 0);
  auto empty = none.run();
  ASSERT_TRUE(empty);
  EXPECT_EQ(json::write(*empty),
            R"({"task":"T","rounds":[],"supervisor_feedback":[],"final_answer":"[max supervision rounds reached] ",)"
            R"("approved":false})");
  EXPECT_TRUE(none.runner->calls().empty());
}

TEST(ParseVerdict, ReadsJsonThenMarkersThenALoneLetter) {
  const std::string heuristic(patterns::kHeuristicVerdict);
  struct Case {
    std::string reply;
    bool b_wins;
    std::string rationale;
  };
  const Case cases[] = {
      {R"({"winner":" b ","rationale":"clearer"})", true, "clearer"},
      {R"({"winner":"Candidate B"})", false, ""},
      {"```json\n{\"winner\":\"B\"}\n```", true, ""},
      {"Candidate B is better than candidate A.", true, heuristic},
      {"Winner: A, though Answer B was close", false, heuristic},
      {"I pick \"B\".", true, heuristic},
      {"b", true, heuristic},
      {"ABBA", false, heuristic},
      {"", false, heuristic},
      {R"({"winner":7} then B)", true, heuristic},
  };
  for (const Case& c : cases) {
    auto verdict = patterns::parse_verdict(c.reply);
    EXPECT_EQ(verdict.b_wins, c.b_wins) << c.reply;
    EXPECT_EQ(verdict.rationale, c.rationale) << c.reply;
  }
}

struct TournamentRun {
  explicit TournamentRun(BudgetLimits limits = {}) : infra(SharedInfra::make().with_budget(limits)) {}
  patterns::TournamentResult run(std::vector<std::string> competitors) {
    const patterns::Tournament tournament{named(std::move(competitors)), AgentSpec::make("j", "judge")};
    return block_on(tournament.run("T", runner, infra));
  }
  std::vector<std::string> judges() const {
    std::vector<std::string> names;
    for (const auto& call : runner->calls()) {
      if (call.spec.name.starts_with("j_")) names.push_back(call.spec.name);
    }
    return names;
  }
  SharedInfra infra;
  std::shared_ptr<ScriptedAgentRunner> runner = std::make_shared<ScriptedAgentRunner>();
};

// The matches as written, in their field order.
std::string matches_of(const patterns::TournamentResult& result) {
  std::string text = "[";
  for (const auto& match : result.matches) text += (text.size() > 1 ? "," : "") + json::write(match);
  return text + "]";
}

TEST(Tournament, PlaysTheBracketInRoundsWithByesAtTheEnd) {
  TournamentRun four;
  four.runner->script("j_P_vs_Q", {.answer = R"({"winner":"A"})"});
  four.runner->script("j_R_vs_S", {.answer = R"({"winner":"B"})"});
  four.runner->script("j_P_vs_S", {.answer = R"({"winner":"B","rationale":"r"})"});
  auto result = four.run({"P", "Q", "R", "S"});
  EXPECT_EQ(matches_of(result),
            R"([{"round":1,"a":"P","b":"Q","winner":"P","rationale":""},)"
            R"({"round":1,"a":"R","b":"S","winner":"S","rationale":""},)"
            R"({"round":2,"a":"P","b":"S","winner":"S","rationale":"r"}])");
  EXPECT_EQ(result.ranking, (std::vector<std::string>{"S", "P", "R", "Q"}));
  EXPECT_EQ(result.winner_name, "S");
  EXPECT_EQ(result.winner_answer, "S done");

  TournamentRun three;
  auto odd = three.run({"P", "Q", "R"});
  EXPECT_EQ(three.judges(), (std::vector<std::string>{"j_P_vs_Q", "j_P_vs_R"}));
  ASSERT_EQ(odd.matches.size(), 2u);
  EXPECT_EQ(odd.matches[1].round, 2u);
  EXPECT_EQ(odd.ranking, (std::vector<std::string>{"P", "R", "Q"}));
  // The judge sees both answers whole.
  for (const auto& call : three.runner->calls()) {
    if (call.spec.name != "j_P_vs_Q") continue;
    EXPECT_EQ(call.spec.system_prompt, "judge");
    EXPECT_EQ(call.task,
              "You are judging a head-to-head comparison for this task:\n\n## Task\nT\n\n## Candidate A\nP done\n\n"
              "## Candidate B\nQ done\n\nDecide which candidate better accomplishes the task. Be decisive.\nRespond "
              "with a JSON object:\n```json\n{\"winner\": \"A\", \"rationale\": \"one sentence why\"}\n```\n"
              "`winner` must be exactly \"A\" or \"B\".");
  }
}

TEST(Tournament, OnlyUsableCandidatesEnterTheBracket) {
  TournamentRun empty;
  auto none = empty.run({});
  EXPECT_EQ(json::write(none),
            R"({"task":"T","candidates":[],"matches":[],"winner_name":"","winner_answer":"","ranking":[]})");

  TournamentRun failing;
  failing.runner->script("P", {.failure = halyn_core::make_error(MultiErrc::agent_failed, "P", "down")});
  failing.runner->script("Q", {.throws = "kaboom"});
  failing.runner->script("R", {.answer = ""});
  auto all_failed = failing.run({"P", "Q", "R"});
  ASSERT_EQ(all_failed.candidates.size(), 3u);
  EXPECT_EQ(all_failed.candidates[0].error, "agent 'P' failed: down");
  EXPECT_EQ(all_failed.candidates[1].error, "join error: kaboom");
  EXPECT_TRUE(all_failed.ranking.empty());
  EXPECT_EQ(all_failed.winner_name, "");

  TournamentRun one;
  one.runner->script("P", {.answer = ""});
  auto alone = one.run({"P", "Q"});
  EXPECT_TRUE(alone.matches.empty());
  EXPECT_EQ(alone.ranking, std::vector<std::string>{"Q"});
  EXPECT_TRUE(one.judges().empty());
}

TEST(Tournament, AJudgeRefusedOrFailingLetsAWin) {
  TournamentRun capped(BudgetLimits{.max_agents = 4});
  auto refused = capped.run({"P", "Q", "R", "S"});
  ASSERT_EQ(refused.matches.size(), 3u);
  for (const auto& match : refused.matches) {
    EXPECT_EQ(match.winner, match.a);
    EXPECT_EQ(match.rationale, "budget exhausted: defaulted to first candidate");
  }
  EXPECT_EQ(refused.ranking, (std::vector<std::string>{"P", "R", "S", "Q"}));

  TournamentRun failing;
  failing.runner->script("j_P_vs_Q", {.failure = halyn_core::make_error(MultiErrc::agent_failed, "j", "down")});
  auto failed = failing.run({"P", "Q"});
  ASSERT_EQ(failed.matches.size(), 1u);
  EXPECT_EQ(failed.matches[0].winner, "P");
  EXPECT_EQ(failed.matches[0].rationale, "judge failed, defaulted to A: agent 'j' failed: down");
}

TEST(JudgedPatterns, EachRunIsOneSpan) {
  halyn_core::log::ScopedCapture capture;
  Voters voters({"a"});
  voters.run();
  SupervisedRun({"APPROVED"}).run();
  TournamentRun().run({"P"});
  for (const auto& [target, name] : std::vector<std::pair<std::string, std::string>>{
           {"halyn_multi::patterns::vote", "multi.vote"},
           {"halyn_multi::patterns::supervisor", "multi.supervisor"},
           {"halyn_multi::patterns::tournament", "multi.tournament"}}) {
    EXPECT_EQ(capture.sink().find_spans(target, name).size(), 1u) << name;
  }
}

}  // namespace judged_patterns_test
