#include "halyn/planner/planner.hpp"

#include <cmath>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/stable_merge.hpp"

#include "scoring.hpp"

namespace halyn_planner {
namespace {

using halyn_ir::ActionType;

// Score descending, then fewer actions, then lower index; a score that is
// not a number is compared by the rest only.
bool ranks_before(const ScoredProposal& a, const ScoredProposal& b) {
  if (!std::isnan(a.score) && !std::isnan(b.score) && a.score != b.score) return a.score > b.score;
  if (a.action_count != b.action_count) return a.action_count < b.action_count;
  return a.index < b.index;
}

}  // namespace

double ToolFeedback::proposal_tool_confidence(const halyn_ir::ActionProposal& proposal) const {
  double sum = 0.0;
  std::size_t count = 0;
  for (const auto& action : proposal.actions) {
    if (action.type != ActionType::tool_call || !action.tool) continue;
    auto it = tool_confidence.find(*action.tool);
    sum += it == tool_confidence.end() ? 0.5 : it->second;
    ++count;
  }
  return count == 0 ? 1.0 : sum / static_cast<double>(count);
}

std::uint64_t estimate_proposal_tokens(const halyn_ir::ActionProposal& proposal) {
  // The compact writer cannot fail, so the length is always known.
  return halyn_core::json::write(proposal).size() / 4;
}

ScoredProposal Planner::score_indexed(std::uint64_t index, const halyn_ir::ActionProposal& proposal,
                                      const halyn_verify::JsonMap* initial_state,
                                      const halyn_verify::ToolNames* tool_names, const ToolFeedback* feedback) const {
  auto verdict = halyn_verify::verify(proposal, initial_state, tool_names, halyn_verify::kDefaultMaxActions);
  ScoredProposal s;
  s.index = index;
  for (const auto& issue : verdict.issues) {
    if (issue.severity == halyn_verify::Severity::error) ++s.error_count;
    if (issue.severity == halyn_verify::Severity::warning) ++s.warning_count;
  }
  s.action_count = proposal.actions.size();
  for (const auto& action : proposal.actions) {
    if (action.type == ActionType::tool_call) ++s.tool_call_count;
  }
  s.parallelism_levels = verdict.execution_levels.size();
  s.valid = verdict.valid;
  s.state_keys_written = verdict.simulated_state.size();
  s.has_write_conflicts = !verdict.conflicts.empty();
  s.token_estimate = estimate_proposal_tokens(proposal);

  s.validity = detail::validity(s.error_count, s.warning_count, verdict.conflicts.size(), conflict_penalty);
  s.cost_efficiency = detail::cost_efficiency(
      token_weight, detail::budget_efficiency(s.token_estimate, token_budget),
      detail::budget_efficiency(s.action_count, action_budget), detail::budget_efficiency(s.tool_call_count, tool_call_budget),
      detail::parallelism(s.parallelism_levels, s.action_count));
  s.historical_confidence = feedback != nullptr ? feedback->proposal_tool_confidence(proposal) : 1.0;
  s.score = detail::final_score(s.error_count, cost_weight, s.cost_efficiency, s.validity, feedback_weight,
                                s.historical_confidence);
  s.quality_per_token = s.token_estimate == 0 ? s.score : s.score / static_cast<double>(s.token_estimate);
  s.outcome_value = 0.0;
  return s;
}

std::vector<ScoredProposal> Planner::rank_with_feedback(const std::vector<halyn_ir::ActionProposal>& proposals,
                                                        const halyn_verify::JsonMap* initial_state,
                                                        const halyn_verify::ToolNames* tool_names,
                                                        const ToolFeedback* feedback) const {
  std::vector<ScoredProposal> scored;
  scored.reserve(proposals.size());
  for (std::size_t i = 0; i < proposals.size(); ++i) {
    scored.push_back(score_indexed(i, proposals[i], initial_state, tool_names, feedback));
  }
  // The order is not a strict weak one when a score is not a number.
  halyn_core::stable_merge_sort(scored, ranks_before);
  return scored;
}

std::vector<ScoredProposal> Planner::rank(const std::vector<halyn_ir::ActionProposal>& proposals,
                                          const halyn_verify::JsonMap* initial_state,
                                          const halyn_verify::ToolNames* tool_names) const {
  return rank_with_feedback(proposals, initial_state, tool_names, nullptr);
}

}  // namespace halyn_planner
