// The services a runtime holds for the stages of a run that fill them in.
// Those with a contract have headers of their own, gathered here; the rest
// (the cost budget, the replanning context) are declared with no members
// yet, so that the runtime can hold them empty.
#pragma once

#include <cstdint>
#include <optional>

#include "halyn/engine/admission.hpp"
#include "halyn/engine/capabilities.hpp"
#include "halyn/engine/harness_settings.hpp"
#include "halyn/engine/inference.hpp"
#include "halyn/engine/memgine.hpp"
#include "halyn/engine/taint.hpp"
#include "halyn/engine/trajectory.hpp"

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

// The state of a run that a planner is asked to revise.
struct ReplanContext {};

using admission::AdmissionGate;

}  // namespace halyn_engine::executor
