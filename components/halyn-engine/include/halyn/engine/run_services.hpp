// The services a runtime holds for the stages of a run that fill them in.
// Those with a contract have headers of their own, gathered here; the small
// records they exchange with the run (the cost budget, what a planner is
// told) are declared below.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "halyn/engine/admission.hpp"
#include "halyn/engine/capabilities.hpp"
#include "halyn/engine/harness_settings.hpp"
#include "halyn/engine/inference.hpp"
#include "halyn/engine/memgine.hpp"
#include "halyn/engine/taint.hpp"
#include "halyn/engine/trajectory.hpp"
#include "halyn/state/state_store.hpp"

namespace halyn_engine::executor {

using capabilities::CapabilitySet;
using taint::TaintLedger;

// A spending limit for one run; an absent limit does not apply.
struct CostBudget {
  // Results that were not skipped.
  std::optional<std::uint32_t> action_limit;
  // Succeeded tool_call actions; looked at only before a tool_call.
  std::optional<std::uint32_t> tool_call_limit;
  // Summed action durations, in milliseconds.
  std::optional<double> duration_limit_ms;
};

// What a planner is told when it is asked to revise a plan. It always
// describes the submitted proposal, not an earlier revision, together with
// the latest run and the state as it is when the request is made.
struct ReplanContext {
  // Of the submitted proposal.
  std::string proposal_id;
  // The latest run's failing results that were not rolled back, in result
  // order.
  std::vector<FailedActionSummary> failed_actions;
  // The latest run's results marked rolled back, in result order.
  std::vector<std::string> rolled_back_actions;
  std::string source;
  // The whole state store.
  halyn_state::StateMap state_snapshot;
  JsonMap context;
  std::size_t action_count = 0;
  // This request's number, from 1.
  std::uint32_t attempt = 0;
  // Requests still allowed after this one.
  std::uint32_t remaining_attempts = 0;
};

using admission::AdmissionGate;

}  // namespace halyn_engine::executor
