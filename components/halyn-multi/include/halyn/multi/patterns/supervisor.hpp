// The supervisor: worker agents answer a task in rounds (each round a
// parallel swarm, see swarm.hpp), a supervisor agent reviews each round, and
// the workers try again with its feedback until it approves or the rounds
// run out.
//
// Each review shows the original task and the round's usable answers (cut
// to 300 bytes); the supervisor is admitted like any agent, and a refusal
// ends the run with the refusal as the last feedback and "[coordination
// budget exhausted] {}" as the final answer. Every reply is kept as
// feedback. A reply approves when, upper-cased with the full mapping, it
// holds "APPROVED" as a whole word (no letter or digit right before or
// after it) not negated: none of the three words before it (runs of letters
// and digits) in its own sentence is "NOT", "NEVER" or "NO"; a sentence ends
// at '.', '!', '?', ';' or a line break. So "Not approved: fix the totals",
// "not yet approved", "DISAPPROVED" do not approve, and "NOT APPROVED.
// Fixed now: APPROVED" and "No issues found. APPROVED" do. This one rule
// serves the pattern and the workflow engine's supervisor steps, which run
// it. An approving reply's final answer is
// `strip_approved_prefix` of it. A reply that does not approve is carried
// into the next round's task, the latest one only; rounds run out with
// "[max supervision rounds reached] {}" around the last feedback.
//
// A failed worker swarm or a failed supervisor run fails the whole run.
// Cancellation: as the swarm's within a round; once the token is raised no
// further review or round starts, and the run ends as when the rounds run
// out.
//
// Every run is inside an INFO span "multi.supervisor" (target
// halyn_multi::patterns::supervisor). Thread-safety: read-only while it
// runs; the record and `infra` are borrowed until the operation ends.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/record.hpp"
#include "halyn/multi/agent.hpp"
#include "halyn/multi/agent_runner.hpp"
#include "halyn/multi/error.hpp"
#include "halyn/multi/patterns/pattern_outputs.hpp"
#include "halyn/multi/shared.hpp"

namespace halyn_multi::patterns {

// Written only, every key always.
struct SupervisorResult {
  std::string task;
  // Every worker output of each round that ran.
  std::vector<std::vector<AgentOutput>> rounds;
  // Each review's whole reply, or the refusal that ended the run.
  std::vector<std::string> supervisor_feedback;
  std::string final_answer;
  bool approved = false;
};

inline const auto& json_record(std::type_identity<SupervisorResult>) {
  using namespace halyn_core::json;
  static const Record<SupervisorResult> record("SupervisorResult", {
      field("task", &SupervisorResult::task),
      field("rounds", &SupervisorResult::rounds),
      field("supervisor_feedback", &SupervisorResult::supervisor_feedback),
      field("final_answer", &SupervisorResult::final_answer),
      field("approved", &SupervisorResult::approved),
  });
  return record;
}

inline constexpr std::string_view kBudgetExhaustedAnswer = "[coordination budget exhausted] {}";
inline constexpr std::string_view kMaxRoundsAnswer = "[max supervision rounds reached] {}";

// Whether a supervisor's reply approves (see above).
bool approves(std::string_view reply);

// The final answer of an approving reply: when its upper-cased form is at
// least 9 bytes and starts with "APPROVED" and one of ':', '.', a line feed
// or a space, the reply after its first 9 bytes, trimmed; otherwise the
// reply unchanged, untrimmed.
std::string strip_approved_prefix(std::string_view reply);

struct Supervisor {
  std::vector<AgentSpec> workers;
  AgentSpec supervisor;
  // 0 runs no round.
  std::uint32_t max_rounds = 0;

  boost::asio::awaitable<std::expected<SupervisorResult, MultiError>> run(std::string task,
                                                                           std::shared_ptr<AgentRunner> runner,
                                                                           const SharedInfra& infra,
                                                                           PatternCancel cancel = std::nullopt) const;
};

}  // namespace halyn_multi::patterns
