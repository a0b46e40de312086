// The services a runtime holds for the stages of a run that fill them in:
// capability grants, admission gates, the message sink, the taint ledger,
// tool handles, the cost budget, inference, the memory engine, trajectory
// storage and harness settings. Each is declared here with no members yet,
// so that the runtime can hold it empty; the run path gives each its
// contract.
#pragma once

#include "halyn/engine/admission.hpp"
#include "halyn/engine/trajectory.hpp"

namespace halyn_engine::executor {

// The capabilities granted to a run.
struct CapabilitySet {};

// Settings of the tool harness.
struct HarnessConfig {};

// A spending limit for one run.
struct CostBudget {};

// The state of a run that a planner is asked to revise.
struct ReplanContext {};

using admission::AdmissionGate;

// Tracks values that came from untrusted tool output.
class TaintLedger {
 public:
  virtual ~TaintLedger() = default;
};

// The inference engine behind the built-in inference tools.
class InferenceEngine {
 public:
  virtual ~InferenceEngine() = default;
};

// The memory engine that learns skills from runs.
class MemgineEngine {
 public:
  virtual ~MemgineEngine() = default;
};

}  // namespace halyn_engine::executor
