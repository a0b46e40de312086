// The workflow engine: runs a `Workflow` stage by stage to a
// `WorkflowResult`, pauses at approval gates and resumes from the paused
// record.
//
// A run keeps one state map (text keys, JSON values), visits one stage at a
// time, merges what the stage's step answers into the state and follows the
// first outgoing edge whose conditions hold. It ends completed (no edge
// holds), paused (an approval gate; the caller keeps the `PausedWorkflow`),
// failed after compensating the completed stages last first, or with a
// `WorkflowError` (start checks, the visit bound, a missing stage, a blank
// approval key), which compensates nothing.
//
// Steps: pattern stages run one multi-agent pattern over the engine's one
// `SharedInfra` (so every pattern stage of the engine spends one budget);
// dedup stages pass the items their store has not seen, waiting for the
// store's lock without holding a thread (a stage time-out ends the wait);
// proposals run on a fresh executor of the shared services each;
// sub-workflows run as runs of their own on an empty state; deliver stages
// fan one payload out to their sink proposals one after another; loops work
// on a private copy of the state; for-each bodies are templated with their
// item up front and run in item order, at most `max_concurrent` interleaved.
// A step never writes the state: it answers updates, a value or a removal
// per key, that the run merges ("goal" cannot be changed by a step).
//
// A stage with `timeout_ms` runs its step as a task of its own under a fresh
// cancellation token; at the deadline the run raises the token and records
// the time-out at once. Work that cannot stop (an executor level already
// running) finishes unobserved and nothing it answers reaches the run.
//
// A chain runs several workflows one after another on one engine, each over
// the state the last completed one left (`run_chain`).
//
// Log events (target "halyn_workflow::engine"): "executing stage",
// "stage succeeded", "stage failed, running compensation", "taking edge",
// "workflow completed", "workflow paused at approval gate", "running
// compensation", "compensation failed", "approval resumed", "workflow
// completed (terminal approval gate)", and "delivery sink failed (continuing
// fan-out)".
//
// Thread-safety: an engine is immutable once built; any number of runs may
// use it at once, from any thread of the async runtime. A run itself is one
// sequential coroutine; the workflow it is given must outlive it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/clock.hpp"
#include "halyn/core/error.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/engine/tool_executor.hpp"
#include "halyn/ir/precondition.hpp"
#include "halyn/multi/agent_runner.hpp"
#include "halyn/multi/shared.hpp"
#include "halyn/workflow/error.hpp"
#include "halyn/workflow/result.hpp"
#include "halyn/workflow/types.hpp"

namespace halyn_workflow {

namespace detail {
struct EngineCore;
}

// The most loop, for-each and sub-workflow levels a stage may nest.
inline constexpr std::uint32_t kNestingLimit = 32;

struct WorkflowEngineOptions {
  // Lent to every proposal executor and pattern run of the engine's runs.
  halyn_multi::SharedInfra infra;
  std::shared_ptr<halyn_multi::AgentRunner> agent_runner;
  // Where the dedup stores live; none: their default directory.
  std::optional<std::filesystem::path> dedup_directory;
  // For tests only: the host tools of every executor the engine makes
  // (proposals, sinks, compensations), and the names each such executor
  // registers, as the executor runs only registered tools. Product callers
  // leave both empty, so those executors have no host tools.
  std::shared_ptr<halyn_engine::ToolExecutor> tool_executor;
  std::vector<std::string> tool_names;
  // Every file operation of the dedup stores; none: the process's file
  // system. Must outlive the engine.
  halyn_core::FileSystem* file_system = nullptr;
  // "Now" of the dedup stores; none: the system's time of day. Must outlive
  // the engine.
  const halyn_core::WallClock* wall_clock = nullptr;
};

class WorkflowEngine {
 public:
  explicit WorkflowEngine(WorkflowEngineOptions options);

  // Runs `workflow` from its start stage over `state` (the caller's initial
  // keys). `workflow` must stay alive until the run ends.
  boost::asio::awaitable<halyn_core::Result<WorkflowResult, WorkflowError>> run_with_state(
      const Workflow& workflow, halyn_core::json::JsonMap state) const;

  // Goes on from a run paused at an approval gate with the human's response
  // (field name -> value). Nothing is changed before the record and the
  // response pass their checks.
  boost::asio::awaitable<halyn_core::Result<WorkflowResult, WorkflowError>> resume(
      PausedWorkflow paused, halyn_core::json::JsonMap response) const;

  // Runs `members` in order on this engine. Every member is checked
  // statically first: none runs when there is none (empty_chain) or when one
  // has an error-severity issue (chain_unverified, the first such member).
  // Member i+1 runs over `initial` overlaid with member i's final state; the
  // chain stops at the first member that does not complete, a run that ends
  // in a workflow error or a result that is not completed, and fails with
  // chain_member_unwritable at a result that cannot be written out (its
  // caller could not answer it), before the next member runs. `members` must
  // stay alive until the chain ends.
  boost::asio::awaitable<halyn_core::Result<WorkflowChainResult, WorkflowError>> run_chain(
      const std::vector<Workflow>& members, halyn_core::json::JsonMap initial) const;

 private:
  std::shared_ptr<const detail::EngineCore> core_;
};

// The stage the run goes to after `current`: the `to` of the first edge out
// of it, in document order, whose conditions hold on `state`.
std::optional<std::string> next_stage(const Workflow& workflow, std::string_view current,
                                      const halyn_core::json::JsonMap& state);

// Whether every condition holds on `state` (none: true). On an empty state
// only "not_exists" holds. "eq"/"neq" compare exactly (1 differs from 1.0);
// "gt", "gte", "lt", "lte" compare two numbers as doubles or two strings
// byte-wise, any other pairing fails; "contains" needs two strings; an
// unknown operator fails.
bool check_conditions(const std::vector<halyn_ir::Precondition>& conditions, const halyn_core::json::JsonMap& state);

// Whether `step` nests `limit` or more loop, for-each and sub-workflow
// levels (a sub-workflow without stages counts 0 levels). Stops at the first
// stage found too deep.
bool exceeds_nesting(const StageStep& step, std::uint32_t limit);

// A JSON string's contents, any other value's compact JSON text.
std::string render_item(const halyn_core::json::Json& value);

// Checks a response against an approval form, field by field in form
// order: a required field must be present and not null; a present value of
// an "options" field with options must be one of them. Keys the form does
// not name are ignored.
halyn_core::Result<void, WorkflowError> validate_approval_input(const std::vector<ApprovalField>& fields,
                                                               const halyn_core::json::JsonMap& input);

// The result of a run that completed: status completed, no compensations,
// timestamp now.
WorkflowResult completed_result(const Workflow& workflow, std::vector<StageResult> stage_results,
                                halyn_core::json::JsonMap state, double duration_ms);

}  // namespace halyn_workflow
