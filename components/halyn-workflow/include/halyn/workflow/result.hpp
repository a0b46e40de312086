// The records of a workflow run: how it ended, what each stage produced and
// the checkpoint of a run paused at an approval gate.
//
// Every run that does not end in a workflow error ends in one
// `WorkflowResult`: one `StageResult` per stage executed (each with its
// typed `StageOutput`), one `CompensationResult` per undo that ran, the
// run's active duration, the moment it ended, the state it left and, for a
// run paused at an approval gate, the `PausedWorkflow` to resume it from.
// A deliver stage's output holds one `DeliverSinkResult` per sink. Outputs
// nest: loop and for-each outputs hold their body runs' outputs, and a
// sub-workflow output holds the nested run's whole result. The engine fills
// the records; this header only reads, writes and copies them (copies are
// deep, nested results and checkpoints included).
//
// JSON, by the rules of the document's records (halyn/workflow/types.hpp):
// exact keys, unknown ones skipped and dropped, "duplicate field `k`", the
// first missing required key in member order, the array form ("struct
// WorkflowResult with 9 elements", StageResult 6, CompensationResult 4,
// DeliverSinkResult 4, PausedWorkflow 12), keys written in member order.
// - Null reads as absent only for `paused`, `error` and `result`, which are
//   left out when absent; every other member is always written.
// - Durations are 64-bit float milliseconds written in their shortest text
//   (one that is not finite is written null and does not read back);
//   `timestamp` and `created_at` are UTC date-times (halyn/core/datetime.hpp).
// - Statuses are their strings, or {"completed": null}; any other string is
//   "unknown variant `x`, expected one of ..." in declaration order.
// - `StageOutput` is tagged by "type" (first on writing, anywhere on
//   reading); every member of a kind is always written; `Empty` ignores
//   members besides the tag.
// - The run-state maps (`final_state`, `wf_state`) are written in sorted
//   key order.
//
// Proposal results are written only with a valid replan lineage
// (halyn/ir/lineage.hpp). write_json / to_json_value check every proposal
// result a run result or checkpoint holds and fail with the first invalid
// entry's text; json::write and json::to_value write without that check,
// for records whose proposal results are known valid (those read from JSON,
// whose reader checked them).
//
// Thread-safety: plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "halyn/core/datetime.hpp"
#include "halyn/core/error.hpp"
#include "halyn/core/indirect.hpp"
#include "halyn/core/record.hpp"
#include "halyn/ir/error.hpp"
#include "halyn/ir/results.hpp"
#include "halyn/multi/agent.hpp"
#include "halyn/multi/review_finding.hpp"
#include "halyn/workflow/types.hpp"

namespace halyn_workflow {

struct WorkflowResult;

enum class WorkflowStatus { completed, failed, compensated, partially_compensated, paused };

// The engine records only succeeded and failed; the other two are carried.
enum class StageStatus { succeeded, failed, skipped, compensated };

const halyn_core::json::Enumeration<WorkflowStatus>& json_enum(std::type_identity<WorkflowStatus>);
const halyn_core::json::Enumeration<StageStatus>& json_enum(std::type_identity<StageStatus>);

// One sink of a deliver stage.
struct DeliverSinkResult {
  // The id of the sink's proposal.
  std::string sink_id;
  // The proposal ran and every action of it succeeded.
  bool ok = false;
  // None when the proposal never ran (its payload templating failed).
  std::optional<halyn_ir::ProposalResult> result;
  // Why the sink failed; present exactly when `ok` is false.
  std::optional<std::string> error;
};

// One line per record, in order, failed or not: "{sink_id}: {error}", with
// "unknown error" for a record that has none.
std::vector<std::string> sink_failure_lines(const std::vector<DeliverSinkResult>& results);

struct StageOutput;

// The kinds of StageOutput, tagged "pattern", "proposal", "sub_workflow",
// "approval", "review", "loop", "for_each", "dedup", "deliver", "empty".
namespace stage_output {

// A pattern other than the adversarial review.
struct Pattern {
  std::vector<halyn_multi::AgentOutput> outputs;
  std::string final_answer;
};

// A proposal every action of which succeeded.
struct Proposal {
  halyn_ir::ProposalResult result;
};

// A nested run that completed.
struct SubWorkflow {
  halyn_core::Indirect<WorkflowResult> result;
};

// The human's response to an approval gate, unchanged (null included).
struct Approval {
  halyn_core::json::Json response;
};

// An adversarial review; `inconclusive` reads as false when absent.
struct Review {
  bool passed = false;
  std::uint64_t blocker_count = 0;
  std::vector<halyn_multi::ReviewFinding> findings;
  halyn_multi::AgentOutput reviewer;
  bool inconclusive = false;
};

struct Loop {
  // Completed body runs.
  std::uint32_t iterations = 0;
  // The loop stopped because its conditions held, not at its bound.
  bool satisfied = false;
  // One per body run, in run order.
  std::vector<StageOutput> iterations_output;
};

struct ForEach {
  // The items as text (a string as it is, anything else its compact JSON).
  std::vector<std::string> items;
  // One per item, in item order.
  std::vector<StageOutput> outputs;
};

struct Dedup {
  std::uint64_t total = 0;
  std::uint64_t unseen = 0;
};

struct Deliver {
  std::vector<DeliverSinkResult> results;
};

// A stage that failed or timed out.
struct Empty {};

}  // namespace stage_output

struct StageOutput : std::variant<stage_output::Pattern, stage_output::Proposal, stage_output::SubWorkflow,
                                  stage_output::Approval, stage_output::Review, stage_output::Loop,
                                  stage_output::ForEach, stage_output::Dedup, stage_output::Deliver,
                                  stage_output::Empty> {
  using variant::variant;
  using Pattern = stage_output::Pattern;
  using Proposal = stage_output::Proposal;
  using SubWorkflow = stage_output::SubWorkflow;
  using Approval = stage_output::Approval;
  using Review = stage_output::Review;
  using Loop = stage_output::Loop;
  using ForEach = stage_output::ForEach;
  using Dedup = stage_output::Dedup;
  using Deliver = stage_output::Deliver;
  using Empty = stage_output::Empty;
};

// The one-line text of an output: a pattern's final answer; the compact
// JSON of a proposal's last action output (empty when there is none) or of
// an approval response; "sub-workflow {name} completed" / "... failed";
// "review inconclusive (not verified)" (whatever `passed` says), "review
// passed", "review failed ({n} blocker(s))"; "loop ran {n} iteration(s),
// until {}satisfied" ("not " when unsatisfied); "foreach over {n}
// item(s)"; "dedup: {unseen}/{total} new"; "delivered to {ok}/{n}
// sink(s)"; empty for Empty.
std::string summary_text(const StageOutput& output);

struct StageResult {
  std::string stage_id;
  std::string stage_name;
  StageStatus status = StageStatus::succeeded;
  StageOutput output = StageOutput::Empty{};
  double duration_ms = 0;
  // The text of the error that failed the stage; present exactly when it failed.
  std::optional<std::string> error;
};

struct CompensationResult {
  // The completed stage whose compensation ran.
  std::string for_stage_id;
  StageStatus status = StageStatus::succeeded;
  double duration_ms = 0;
  std::optional<std::string> error;
};

// The checkpoint of a run paused at an approval gate: everything needed to
// go on from it, with a copy of the document as it ran. Every member is
// required on reading except `prior_duration_ms` (0), and none reads null.
struct PausedWorkflow {
  // 32 lowercase hexadecimal digits, kept across resumes.
  std::string run_id;
  Workflow workflow;
  std::string paused_stage_id;
  // Copies of the gate's prompt, form and output key, for the host.
  std::string prompt;
  std::vector<ApprovalField> fields;
  std::string output_key;
  // The run's whole state at the pause.
  halyn_core::json::JsonMap wf_state;
  std::vector<StageResult> stage_results;
  // In completion order, the order compensation walks backwards.
  std::vector<std::string> completed_stage_ids;
  // Stage executions so far, the approval stage included.
  std::uint32_t iterations = 0;
  // Run time before the pause, over every earlier segment.
  double prior_duration_ms = 0;
  halyn_core::DateTime created_at;
};

struct WorkflowResult {
  std::string workflow_id;
  std::string workflow_name;
  WorkflowStatus status = WorkflowStatus::completed;
  // One per stage execution in run order; a resumed run's earlier segments first.
  std::vector<StageResult> stages;
  // In the order they ran.
  std::vector<CompensationResult> compensations;
  // Active run time; waiting at an approval gate is not counted.
  double duration_ms = 0;
  halyn_core::DateTime timestamp;
  halyn_core::json::JsonMap final_state;
  // Present exactly when `status` is paused.
  std::optional<PausedWorkflow> paused;
};

// What a chain of workflows came to (WorkflowEngine::run_chain): the result
// of every member that ran to one, in order, and how the chain ended. It
// has no JSON form of its own; each result is written as above.
struct WorkflowChainResult {
  std::vector<WorkflowResult> results;
  // completed when every member completed; failed when a member's run ended
  // in a workflow error; otherwise the status of the last result.
  WorkflowStatus status = WorkflowStatus::completed;
  // The member whose result paused the chain.
  std::optional<std::size_t> paused_at_index;
  // The member whose run ended in a workflow error (it has no result), and
  // "workflow '<id>': <the error's text>".
  std::optional<std::size_t> failed_at_index;
  std::optional<std::string> error;
};

const halyn_core::json::Record<DeliverSinkResult>& json_record(std::type_identity<DeliverSinkResult>);
namespace stage_output {
const halyn_core::json::Record<Pattern>& json_record(std::type_identity<Pattern>);
const halyn_core::json::Record<Proposal>& json_record(std::type_identity<Proposal>);
const halyn_core::json::Record<SubWorkflow>& json_record(std::type_identity<SubWorkflow>);
const halyn_core::json::Record<Approval>& json_record(std::type_identity<Approval>);
const halyn_core::json::Record<Review>& json_record(std::type_identity<Review>);
const halyn_core::json::Record<Loop>& json_record(std::type_identity<Loop>);
const halyn_core::json::Record<ForEach>& json_record(std::type_identity<ForEach>);
const halyn_core::json::Record<Dedup>& json_record(std::type_identity<Dedup>);
const halyn_core::json::Record<Deliver>& json_record(std::type_identity<Deliver>);
const halyn_core::json::Record<Empty>& json_record(std::type_identity<Empty>);
}  // namespace stage_output
const halyn_core::json::Tagged<StageOutput>& json_tagged(std::type_identity<StageOutput>);
const halyn_core::json::Record<StageResult>& json_record(std::type_identity<StageResult>);
const halyn_core::json::Record<CompensationResult>& json_record(std::type_identity<CompensationResult>);
const halyn_core::json::Record<PausedWorkflow>& json_record(std::type_identity<PausedWorkflow>);
const halyn_core::json::Record<WorkflowResult>& json_record(std::type_identity<WorkflowResult>);

// Compact text or a generic value of the record, after checking every
// proposal result it holds (see the opening comment).
halyn_core::Result<std::string, halyn_ir::IrError> write_json(const WorkflowResult& result);
halyn_core::Result<halyn_core::json::Json, halyn_ir::IrError> to_json_value(const WorkflowResult& result);
halyn_core::Result<std::string, halyn_ir::IrError> write_json(const PausedWorkflow& paused);
halyn_core::Result<halyn_core::json::Json, halyn_ir::IrError> to_json_value(const PausedWorkflow& paused);
// That check alone: whether write_json / to_json_value would write `result`,
// and json::to_value then writes the same value.
halyn_core::Result<void, halyn_ir::IrError> check_writable(const WorkflowResult& result);

}  // namespace halyn_workflow
