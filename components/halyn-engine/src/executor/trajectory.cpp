#include "halyn/engine/trajectory.hpp"

#include <algorithm>
#include <utility>

#include "run_path.hpp"

namespace halyn_engine::executor {
namespace {

using halyn_ir::ActionStatus;

std::string_view event_kind(ActionStatus status) {
  switch (status) {
    case ActionStatus::rejected: return "action_rejected";
    case ActionStatus::succeeded: return "action_succeeded";
    case ActionStatus::failed: return "action_failed";
    case ActionStatus::skipped: return "action_skipped";
    case ActionStatus::proposed:
    case ActionStatus::validated:
    case ActionStatus::executing: break;
  }
  return "unknown";
}

std::optional<double> reward(ActionStatus status) {
  switch (status) {
    case ActionStatus::succeeded: return 1.0;
    case ActionStatus::rejected:
    case ActionStatus::failed: return 0.0;
    default: return std::nullopt;
  }
}

// What both traces share: kind, ids, tool, duration, reward and the error.
TraceEvent common_event(const halyn_ir::ActionResult& result, const std::vector<halyn_ir::Action>& actions) {
  TraceEvent event;
  event.kind = event_kind(result.status);
  event.action_id = result.action_id;
  auto action = std::find_if(actions.begin(), actions.end(),
                             [&](const halyn_ir::Action& candidate) { return candidate.id == result.action_id; });
  if (action != actions.end()) event.tool = action->tool;
  if (result.error) event.data["error"] = *result.error;
  event.duration_ms = result.duration_ms;
  event.reward = reward(result.status);
  return event;
}

}  // namespace

TraceEvent trajectory_event(const halyn_ir::ActionResult& result, const std::vector<halyn_ir::Action>& actions,
                            const StateSnapshots& snapshots) {
  TraceEvent event = common_event(result, actions);
  if (auto snapshot = snapshots.find(result.action_id); snapshot != snapshots.end()) {
    event.state_before = snapshot->second;
  }
  if (!result.state_changes.empty()) event.state_after = result.state_changes;
  return event;
}

std::vector<TraceEvent> distillation_trace(const std::vector<halyn_ir::ActionResult>& results,
                                           const std::vector<halyn_ir::Action>& actions) {
  std::vector<TraceEvent> trace;
  trace.reserve(results.size());
  for (const halyn_ir::ActionResult& result : results) {
    TraceEvent event = common_event(result, actions);
    if (result.output) event.data["output"] = *result.output;
    trace.push_back(std::move(event));
  }
  return trace;
}

std::vector<TraceEvent> failure_trace(const std::vector<TraceEvent>& trace) {
  std::vector<TraceEvent> failures;
  std::copy_if(trace.begin(), trace.end(), std::back_inserter(failures), [](const TraceEvent& event) {
    return event.kind == event_kind(ActionStatus::failed) || event.kind == event_kind(ActionStatus::rejected);
  });
  return failures;
}

Trajectory build_trajectory(const halyn_ir::ActionProposal& original, const halyn_ir::ActionProposal& executed,
                            const halyn_ir::ProposalResult& result, TrajectoryOutcome outcome,
                            std::uint32_t replan_attempts, const StateSnapshots& snapshots) {
  Trajectory trajectory;
  trajectory.proposal_id = original.id;
  trajectory.source = original.source;
  trajectory.action_count = executed.actions.size();
  trajectory.events.reserve(result.results.size());
  for (const halyn_ir::ActionResult& action_result : result.results) {
    trajectory.events.push_back(trajectory_event(action_result, executed.actions, snapshots));
  }
  trajectory.outcome = outcome;
  trajectory.timestamp = halyn_core::DateTime::now();
  trajectory.duration_ms = result.cost.total_duration_ms;
  trajectory.replan_attempts = replan_attempts;
  return trajectory;
}

halyn_core::FsResult<void> persist_trajectory(const Runtime& runtime, const halyn_ir::ActionProposal& original,
                                              const halyn_ir::ActionProposal& executed,
                                              const halyn_ir::ProposalResult& result, TrajectoryOutcome outcome,
                                              std::uint32_t replan_attempts, const StateSnapshots& snapshots) {
  if (!runtime.services()->trajectory_store) return {};
  return runtime.services()->trajectory_store->append(
      build_trajectory(original, executed, result, outcome, replan_attempts, snapshots));
}

}  // namespace halyn_engine::executor
