// Ranking of alternative proposals, none of which is run.
//
// `Planner::rank` verifies every candidate statically, measures how cheap it
// is (actions, tool calls, parallel levels, prompt size), optionally weighs
// how reliable its tools have been (`ToolFeedback`), and returns one
// `ScoredProposal` per candidate, best first: higher score, then fewer
// actions, then earlier input; a score that is not a number falls through to
// the action count. A candidate the verifier rejects still gets a record,
// with score 0. Nothing here fails.
//
// Weights are used clamped to [0, 1]; a weight that is not a number passes
// the clamp unchanged (and so makes scores not numbers). A `Planner` is a
// plain value; its calls are pure and may run on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "halyn/core/record.hpp"
#include "halyn/ir/proposal.hpp"
#include "halyn/verify/verify.hpp"

namespace halyn_planner {

// How reliable each tool has been, by name, as a confidence used as stored.
struct ToolFeedback {
  std::map<std::string, double, std::less<>> tool_confidence;

  // The mean stored confidence over the proposal's tool_call actions that
  // name a tool, repeats counted, 0.5 for a tool not in the map; 1.0 for a
  // proposal without such actions.
  double proposal_tool_confidence(const halyn_ir::ActionProposal& proposal) const;
};

struct ScoredProposal {
  // Position in the input list.
  std::uint64_t index = 0;
  // 0 when the verifier reported an error.
  double score = 0.0;
  double validity = 0.0;
  double cost_efficiency = 0.0;
  std::uint64_t error_count = 0;
  std::uint64_t warning_count = 0;
  std::uint64_t action_count = 0;
  std::uint64_t tool_call_count = 0;
  std::uint64_t parallelism_levels = 0;
  // The verifier's own verdict.
  bool valid = false;
  std::uint64_t state_keys_written = 0;
  bool has_write_conflicts = false;
  // 1.0 without feedback.
  double historical_confidence = 1.0;
  std::uint64_t token_estimate = 0;
  // The score per estimated token; the score itself when the estimate is 0.
  double quality_per_token = 0.0;
  // Always 0 in this ranking.
  double outcome_value = 0.0;
};

// Written in this member order; a number that is not finite as null.
inline const auto& json_record(std::type_identity<ScoredProposal>) {
  using namespace halyn_core::json;
  static const Record<ScoredProposal> r("ScoredProposal", {
      field("index", &ScoredProposal::index),
      field("score", &ScoredProposal::score),
      field("validity", &ScoredProposal::validity),
      field("cost_efficiency", &ScoredProposal::cost_efficiency),
      field("error_count", &ScoredProposal::error_count),
      field("warning_count", &ScoredProposal::warning_count),
      field("action_count", &ScoredProposal::action_count),
      field("tool_call_count", &ScoredProposal::tool_call_count),
      field("parallelism_levels", &ScoredProposal::parallelism_levels),
      field("valid", &ScoredProposal::valid),
      field("state_keys_written", &ScoredProposal::state_keys_written),
      field("has_write_conflicts", &ScoredProposal::has_write_conflicts),
      field("historical_confidence", &ScoredProposal::historical_confidence),
      field("token_estimate", &ScoredProposal::token_estimate),
      field("quality_per_token", &ScoredProposal::quality_per_token),
      field("outcome_value", &ScoredProposal::outcome_value),
  });
  return r;
}

// The prompt tokens a proposal costs: its compact JSON length in bytes / 4,
// rounded down.
std::uint64_t estimate_proposal_tokens(const halyn_ir::ActionProposal& proposal);

struct Planner {
  // Share of cost efficiency in the score; the rest goes to validity.
  double cost_weight = 0.2;
  // Counts at which each efficiency reaches 0; 0 turns the term off (1).
  std::uint64_t action_budget = 20;
  std::uint64_t tool_call_budget = 10;
  // Validity lost per write conflict; used unclamped.
  double conflict_penalty = 0.15;
  // Share of the score that a low tool confidence can remove.
  double feedback_weight = 0.3;
  std::uint64_t token_budget = 4000;
  // Weight of token efficiency inside cost efficiency.
  double token_weight = 0.25;

  // The pointed-to state and tool names go to the verifier unchanged; null
  // means none. They must stay live during the call.
  std::vector<ScoredProposal> rank(const std::vector<halyn_ir::ActionProposal>& proposals,
                                   const halyn_verify::JsonMap* initial_state,
                                   const halyn_verify::ToolNames* tool_names) const;
  // `feedback` null: every confidence is 1.0.
  std::vector<ScoredProposal> rank_with_feedback(const std::vector<halyn_ir::ActionProposal>& proposals,
                                                 const halyn_verify::JsonMap* initial_state,
                                                 const halyn_verify::ToolNames* tool_names,
                                                 const ToolFeedback* feedback) const;
  ScoredProposal score_indexed(std::uint64_t index, const halyn_ir::ActionProposal& proposal,
                               const halyn_verify::JsonMap* initial_state, const halyn_verify::ToolNames* tool_names,
                               const ToolFeedback* feedback) const;
};

}  // namespace halyn_planner
