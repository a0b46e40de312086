// Trajectories: what a finished proposal run did, one event per action
// result, as the memory engine stores and learns from it.
//
// The pipeline persists one `Trajectory` for every proposal it finishes (run,
// failed or refused) through the runtime's `TrajectoryStore`, when one is
// attached; without a store nothing is built. The same results also give
// the traces that skill learning distils: the distillation trace carries
// outputs but no state, and the failure trace keeps only the failed and
// rejected events of it.
//
// The records keep their declared member order when written; absent
// "duration_ms", "state_before", "state_after" and "reward" are left out,
// while an absent "action_id" or "tool" is written as null.
//
// Thread-safety: the records are values; a store is shared by every run of a
// runtime and must accept appends from several of them at once.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/datetime.hpp"
#include "halyn/core/fs.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/record.hpp"
#include "halyn/ir/proposal.hpp"
#include "halyn/ir/results.hpp"

namespace halyn_engine::executor {

// One action result as the memory engine sees it.
struct TraceEvent {
  // "action_succeeded", "action_failed", "action_rejected", "action_skipped"
  // or "unknown" for a result that never settled.
  std::string kind;
  std::optional<std::string> action_id;
  std::optional<std::string> tool;
  halyn_core::json::Json data = halyn_core::json::Json::object();
  std::optional<double> duration_ms;
  std::optional<halyn_core::json::JsonMap> state_before;
  std::optional<halyn_core::json::JsonMap> state_after;
  // 1 for success, 0 for failure or rejection, none otherwise.
  std::optional<double> reward;
};

inline const auto& json_record(std::type_identity<TraceEvent>) {
  using namespace halyn_core::json;
  static const Record<TraceEvent> r("TraceEvent", {
      field("kind", &TraceEvent::kind),
      field("action_id", &TraceEvent::action_id).null_when_none(),
      field("tool", &TraceEvent::tool).null_when_none(),
      field("data", &TraceEvent::data),
      field("duration_ms", &TraceEvent::duration_ms),
      field("state_before", &TraceEvent::state_before),
      field("state_after", &TraceEvent::state_after),
      field("reward", &TraceEvent::reward),
  });
  return r;
}

// How the pipeline judged a finished proposal.
enum class TrajectoryOutcome { success, failed, replan_success, replan_exhausted };

inline const auto& json_enum(std::type_identity<TrajectoryOutcome>) {
  static const halyn_core::json::Enumeration<TrajectoryOutcome> e(
      {{TrajectoryOutcome::success, "success"},
       {TrajectoryOutcome::failed, "failed"},
       {TrajectoryOutcome::replan_success, "replan_success"},
       {TrajectoryOutcome::replan_exhausted, "replan_exhausted"}});
  return e;
}

struct Trajectory {
  // Of the submitted proposal, also when a revised plan ran.
  std::string proposal_id;
  std::string source;
  // Of the proposal that finally ran.
  std::uint64_t action_count = 0;
  std::vector<TraceEvent> events;
  TrajectoryOutcome outcome = TrajectoryOutcome::success;
  halyn_core::DateTime timestamp;
  double duration_ms = 0.0;
  std::uint32_t replan_attempts = 0;
};

inline const auto& json_record(std::type_identity<Trajectory>) {
  using namespace halyn_core::json;
  static const Record<Trajectory> r("Trajectory", {
      field("proposal_id", &Trajectory::proposal_id),
      field("source", &Trajectory::source),
      field("action_count", &Trajectory::action_count),
      field("events", &Trajectory::events),
      field("outcome", &Trajectory::outcome),
      field("timestamp", &Trajectory::timestamp),
      field("duration_ms", &Trajectory::duration_ms),
      field("replan_attempts", &Trajectory::replan_attempts),
  });
  return r;
}

// Where finished runs are recorded. The memory engine supplies the store
// that writes the daily trajectory log.
class TrajectoryStore {
 public:
  virtual ~TrajectoryStore() = default;
  // Appends one trajectory, whole, or fails with the I/O error that lost it.
  virtual halyn_core::FsResult<void> append(const Trajectory& trajectory) = 0;
};

// By action id, the relevant state an action saw before it ran.
using StateSnapshots = std::map<std::string, halyn_core::json::JsonMap, std::less<>>;

// The trajectory event of one result; `actions` (the proposal that ran)
// gives the tool of the first action with the result's id.
TraceEvent trajectory_event(const halyn_ir::ActionResult& result, const std::vector<halyn_ir::Action>& actions,
                            const StateSnapshots& snapshots);

// For skill learning: one event per result, in result order, with the
// output (when there is one) beside the error, and no state.
std::vector<TraceEvent> distillation_trace(const std::vector<halyn_ir::ActionResult>& results,
                                           const std::vector<halyn_ir::Action>& actions);

// The failed and rejected events of a distillation trace, in order.
std::vector<TraceEvent> failure_trace(const std::vector<TraceEvent>& trace);

// The record of a finished run, stamped now.
Trajectory build_trajectory(const halyn_ir::ActionProposal& original, const halyn_ir::ActionProposal& executed,
                            const halyn_ir::ProposalResult& result, TrajectoryOutcome outcome,
                            std::uint32_t replan_attempts, const StateSnapshots& snapshots);

class Runtime;

// Builds and appends the run's trajectory when the runtime has a store;
// success at once without one. The store's error is answered, never raised:
// the caller logs it and returns the proposal result as usual.
halyn_core::FsResult<void> persist_trajectory(const Runtime& runtime, const halyn_ir::ActionProposal& original,
                                              const halyn_ir::ActionProposal& executed,
                                              const halyn_ir::ProposalResult& result, TrajectoryOutcome outcome,
                                              std::uint32_t replan_attempts, const StateSnapshots& snapshots);

}  // namespace halyn_engine::executor
