// The workflow document: a directed graph of stages, each doing one step,
// joined by edges whose conditions test the run's state.
//
// A `Workflow` is read from the JSON document the host hands over (a chain
// of them from an array of documents), embedded whole in a sub-workflow
// step and in a paused run's checkpoint, and built in code by the
// automation recipe. Once read it is never changed; the engine interprets
// it. Every record here is a plain value that owns everything it holds:
// steps nest through loop and for-each bodies and sub-workflows (each held
// through an owning `Indirect`), and copying any record copies all of it.
//
// JSON, for every record here: read with json::read / read_value, written
// with json::write (compact, the keys in the order of the members below)
// and json::to_value (a generic value, keys ascending).
// - Keys are matched exactly; unknown keys are skipped (also inside nested
//   steps) and not written back; a key given twice is "duplicate field
//   `k`"; the first missing required key in member order is "missing field
//   `k`"; defaults are written back explicitly.
// - A record may also be an array of its values in member order; one too
//   short is "invalid length i, expected struct Workflow with 8 elements"
//   (Stage 6, Edge 4); any other JSON type "invalid type: ..., expected
//   struct Workflow".
// - JSON null is accepted only by `goal`, `compensation` and `timeout_ms`,
//   where it reads as absent; absent, they are left out when written.
// - Integers must be non-negative and fit their width; 1.5, -1 or a number
//   past the width is refused.
// - Tagged unions (`CompensationHandler`, `StageStep`) carry "type",
//   anywhere in the object on reading and first on writing; a missing tag
//   is "missing field `type`", an unknown one "unknown variant `x`,
//   expected one of ..." in declaration order, a value that is not an
//   object "invalid type: ..., expected internally tagged enum
//   CompensationHandler" (or StageStep).
// - Free-form members (`metadata`, a pattern step's "config") must be JSON
//   objects.
// Reading, writing, copying and destroying follow the nesting recursively;
// the JSON reader refuses the 512th nested container, which bounds them.
// A step written and read back equals the step: the engine's for-each
// templating writes a body to a value, edits its strings and reads it back.
//
// Thread-safety: plain values; any number of threads may read one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "halyn/core/indirect.hpp"
#include "halyn/core/record.hpp"
#include "halyn/ir/precondition.hpp"
#include "halyn/ir/proposal.hpp"
#include "halyn/workflow/pattern_step.hpp"

namespace halyn_workflow {

struct Workflow;
struct StageStep;

// Keys "proposal" (required).
struct ProposalStep {
  halyn_ir::ActionProposal proposal;
};

// Keys "workflow" (required): a whole document, read by the same rules as a
// top-level one.
struct SubWorkflowStep {
  halyn_core::Indirect<Workflow> workflow;
};

// "text" when a field of the approval form names no type.
std::string default_field_type();

// One field of an approval form. Keys "name" (required), "label" (""),
// "field_type" ("text"), "options" ([], written only when not empty),
// "required" (false).
struct ApprovalField {
  // The key of this field in the human's response object.
  std::string name;
  std::string label;
  // Free text for the host's form; only "options" changes how a response
  // is validated.
  std::string field_type = default_field_type();
  std::vector<std::string> options;
  bool required = false;
};

// Pauses the run until a human responds. Keys "prompt" (required), "fields"
// ([]), "output_key" (required).
struct ApprovalStep {
  std::string prompt;
  std::vector<ApprovalField> fields;
  // The run-state key that receives the response; the engine refuses a
  // blank one and "goal".
  std::string output_key;
};

// Repeats a body until its exit conditions hold. Keys "body" (required),
// "until" ([]), "max_iterations" (required, 32 bits; 0 reads and is refused
// by the engine and the static check).
struct LoopUntilStep {
  halyn_core::Indirect<StageStep> body;
  std::vector<halyn_ir::Precondition> until;
  std::uint32_t max_iterations = 0;
};

// Runs a body once per item of a run-state list. Keys "items_from"
// (required), "body" (required), "max_concurrent" (0, 64 bits; 0 and 1 run
// the items one after another).
struct ForEachStep {
  std::string items_from;
  halyn_core::Indirect<StageStep> body;
  std::uint64_t max_concurrent = 0;
};

// Keeps the items of a run-state list that its store has not seen. Keys
// "items_from", "into", "store" (required), "hash_fields" ([], written only
// when not empty), "ttl_secs" (absent, 64 bits, written only when present).
struct DedupStep {
  std::string items_from;
  std::string into;
  // The persistent seen-set, shared by every dedup step naming it.
  std::string store;
  std::vector<std::string> hash_fields;
  std::optional<std::uint64_t> ttl_secs;
};

// Fans one payload out to several proposals. Keys "sinks" (required),
// "payload_key" (absent, written only when present).
struct DeliverStep {
  std::vector<halyn_ir::ActionProposal> sinks;
  std::optional<std::string> payload_key;
};

// What a stage does, tagged by "type": "pattern", "proposal",
// "sub_workflow", "approval", "loop_until", "for_each", "dedup", "deliver"
// (declaration order). The kind's keys stand beside "type".
struct StageStep : std::variant<PatternStep, ProposalStep, SubWorkflowStep, ApprovalStep, LoopUntilStep,
                                ForEachStep, DedupStep, DeliverStep> {
  using variant::variant;
};

// Undo of a stage that completed before a later one failed: "stage_ref" runs
// the step of the stage named by `stage_id` (the first with that id).
struct StageRef {
  std::string stage_id;
};

// Tagged by "type": "proposal" (the keys of a ProposalStep) or "stage_ref".
struct CompensationHandler : std::variant<ProposalStep, StageRef> {
  using variant::variant;
};

struct Stage {
  // Unique within a document as the static check requires; reading does not
  // enforce it, and every lookup takes the first stage with an id.
  std::string id;
  std::string name;
  StageStep step;
  std::optional<CompensationHandler> compensation;
  // The step's time limit; none: no limit.
  std::optional<std::uint64_t> timeout_ms;
  // A JSON object, carried unchanged.
  halyn_core::json::Json metadata = halyn_core::json::Json::object();
};

struct Edge {
  std::string from;
  std::string to;
  // All must hold on the run's state for the edge to be taken; none always holds.
  std::vector<halyn_ir::Precondition> conditions;
  // For people; choosing the next stage ignores it.
  std::string label;
};

struct Workflow {
  std::string id;
  std::string name;
  // The stage a run begins at.
  std::string start;
  // The overall objective, kept in the run's state under "goal".
  std::optional<std::string> goal;
  std::vector<Stage> stages;
  // In document order, which decides the edge taken out of a stage.
  std::vector<Edge> edges;
  // The most stage executions a run may make.
  std::uint32_t max_iterations = 100;
  // A JSON object, carried unchanged.
  halyn_core::json::Json metadata = halyn_core::json::Json::object();

  // The first stage whose id is `id`, in document order; none when there is
  // no such stage. A linear scan, so that document order alone decides.
  const Stage* stage(std::string_view id) const;
  // The edges leaving `stage_id`, in document order, pointing into this
  // document.
  std::vector<const Edge*> outgoing_edges(std::string_view stage_id) const;
};

const halyn_core::json::Record<ProposalStep>& json_record(std::type_identity<ProposalStep>);
const halyn_core::json::Record<SubWorkflowStep>& json_record(std::type_identity<SubWorkflowStep>);
const halyn_core::json::Record<ApprovalField>& json_record(std::type_identity<ApprovalField>);
const halyn_core::json::Record<ApprovalStep>& json_record(std::type_identity<ApprovalStep>);
const halyn_core::json::Record<LoopUntilStep>& json_record(std::type_identity<LoopUntilStep>);
const halyn_core::json::Record<ForEachStep>& json_record(std::type_identity<ForEachStep>);
const halyn_core::json::Record<DedupStep>& json_record(std::type_identity<DedupStep>);
const halyn_core::json::Record<DeliverStep>& json_record(std::type_identity<DeliverStep>);
const halyn_core::json::Tagged<StageStep>& json_tagged(std::type_identity<StageStep>);
const halyn_core::json::Record<StageRef>& json_record(std::type_identity<StageRef>);
const halyn_core::json::Tagged<CompensationHandler>& json_tagged(std::type_identity<CompensationHandler>);
const halyn_core::json::Record<Stage>& json_record(std::type_identity<Stage>);
const halyn_core::json::Record<Edge>& json_record(std::type_identity<Edge>);
const halyn_core::json::Record<Workflow>& json_record(std::type_identity<Workflow>);

}  // namespace halyn_workflow
