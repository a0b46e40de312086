// The vote: the agents answer one task side by side (a parallel swarm, see
// swarm.hpp) and one answer is chosen.
//
// Only usable votes count (no error, a non-empty answer; white space
// counts). Without a synthesizer the answers are counted by their normalised
// form (Unicode white space trimmed, then the full lower-case mapping, so
// "İstanbul" and "i̇stanbul" agree); the winner is the answer, as its voter
// wrote it, of the first vote of the winning form, and `agreement_ratio`
// that form's share of the usable votes. Ties go to the tied form whose
// first vote comes first. With a synthesizer, it is asked (admitted, no
// tools) to pick or merge the usable answers, each cut to 200 bytes; its
// answer wins whatever it is, and the ratio is 1.0; refused or failed, the
// first usable answer wins, silently. No usable vote: winner "", ratio 0.0,
// and no synthesizer is asked.
//
// Cancellation: as the swarm's; once the token is raised the synthesizer is
// not started and the first usable answer wins.
//
// Every run is inside an INFO span "multi.vote" (target
// halyn_multi::patterns::vote). Thread-safety: read-only while it runs; the
// vote and `infra` are borrowed until the operation ends.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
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
struct VoteResult {
  std::string task;
  // Every voter's output, in voter order.
  std::vector<AgentOutput> votes;
  std::string winner;
  double agreement_ratio = 0.0;
};

inline const auto& json_record(std::type_identity<VoteResult>) {
  using namespace halyn_core::json;
  static const Record<VoteResult> record("VoteResult", {
      field("task", &VoteResult::task),
      field("votes", &VoteResult::votes),
      field("winner", &VoteResult::winner),
      field("agreement_ratio", &VoteResult::agreement_ratio),
  });
  return record;
}

inline constexpr std::size_t kVoteLineBytes = 200;

struct Vote {
  std::vector<AgentSpec> agents;
  std::optional<AgentSpec> synthesizer;

  // Sets the synthesizer, replacing an earlier one.
  Vote with_synthesizer(AgentSpec spec) &&;

  // Fails only with the swarm's error.
  boost::asio::awaitable<std::expected<VoteResult, MultiError>> run(std::string task,
                                                                     std::shared_ptr<AgentRunner> runner,
                                                                     const SharedInfra& infra,
                                                                     PatternCancel cancel = std::nullopt) const;
};

}  // namespace halyn_multi::patterns
