// The generations of one execution: the submitted proposal, the revised
// plans a host planner supplied, and the decision after each run whether the
// execution is finished or asks the planner for another plan.
//
// The submitted proposal labels every event written here, also while a
// revised plan runs. The lineage holds one entry per proposal considered, in
// order; the accepted preimages one per proposal that ran.
//
// Thread-safety: one execution's own state, used by the task that runs it
// under the state store's proposal-execution lock.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "run_path.hpp"

namespace halyn_engine::executor::detail {

struct Generations {
  const halyn_ir::ActionProposal& original;
  const ExecuteOptions& options;
  // Read once, when the execution starts: every run of it and every request
  // for a revised plan goes by them.
  RunSettings settings;
  // The latest accepted revised plan; none while the original is current.
  std::optional<halyn_ir::ActionProposal> revised;
  // Its JSON value and digest, taken when it was checked, for the run that
  // follows to journal without taking them again.
  std::optional<ProposalIdentity> revised_identity;
  // Revised plans received, accepted or not.
  std::uint32_t attempts = 0;
  std::vector<halyn_ir::ProposalLineageEntry> lineage;
  std::vector<halyn_ir::AcceptedProposalPreimage> preimages;

  // The proposal that runs next, or ran last.
  const halyn_ir::ActionProposal& current() const { return revised ? *revised : original; }
};

// What follows a run: a revised plan that passed every check and is now
// `current()`, or the outcome the execution finishes with.
struct AfterRun {
  bool run_again = false;
  TrajectoryOutcome outcome = TrajectoryOutcome::success;
  // Held when the planner failed, so that nothing comes between its event
  // and the persisting of the trajectory.
  std::optional<SharedEventLog::Guard> held_log;
};

// Decides over the last run's results and, when they call for it and the
// settings and a planner allow it, asks for revised plans until one is
// accepted or the execution must finish.
boost::asio::awaitable<AfterRun> after_run(Runtime& runtime, Generations& generations, const ProposalRun& last);

}  // namespace halyn_engine::executor::detail
