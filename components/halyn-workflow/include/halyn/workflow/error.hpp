// The one error of workflow operations.
//
// Every fallible call of the workflow engine answers its result or one
// `WorkflowError`; its display text is the only form in which it leaves the
// engine (a failed stage's error, a failed compensation's error, or the text
// a Python entry point raises behind its own prefix). The kinds and their
// texts sit side by side below; `fail(kind, values...)` fills a text.
//
// `agent_failed` is the failure of a multi-agent pattern run by a pattern
// step: it is made from the pattern's `MultiError` by wrap_error, which
// keeps that error's failure class, and displays "agent error: {}" with the
// pattern's own text.
#pragma once

#include <string_view>
#include <type_traits>

#include "halyn/core/error.hpp"
#include "halyn/multi/error.hpp"

namespace halyn_workflow {

enum class WorkflowErrc {
  // A stage, or the step or pattern inside it, failed: where (a stage id,
  // or the kind of step or pattern), why.
  stage_failed,
  // from, to.
  edge_condition_unsatisfied,
  // The stage compensated, why.
  compensation_failed,
  // What the static check found.
  verification_failed,
  // The stage id that names no stage.
  stage_not_found,
  no_start_stage,
  // The pattern's own error text.
  agent_failed,
  // The document's max_iterations (the limit, never the count).
  cycle_limit,
  // Stage id, its limit in milliseconds.
  stage_timeout,
  // Why the paused run cannot go on.
  invalid_resume,
  // Why the response does not fit the approval form.
  invalid_approval_input,
  // The id of the nested workflow that paused.
  approval_in_sub_workflow,
  // A chain of no workflow.
  empty_chain,
  // The member's index and id, its error-severity issues joined by "; ".
  chain_unverified,
  // A member's result that cannot be written out (an invalid lineage); the
  // chain stops there, before the next member runs.
  chain_member_unwritable,
};

constexpr std::string_view error_format(WorkflowErrc e) {
  switch (e) {
    case WorkflowErrc::stage_failed: return "stage '{}' failed: {}";
    case WorkflowErrc::edge_condition_unsatisfied: return "edge condition unsatisfied: {} -> {}";
    case WorkflowErrc::compensation_failed: return "compensation failed at stage '{}': {}";
    case WorkflowErrc::verification_failed: return "workflow verification failed: {}";
    case WorkflowErrc::stage_not_found: return "stage not found: '{}'";
    case WorkflowErrc::no_start_stage: return "no start stage defined";
    case WorkflowErrc::agent_failed: return "agent error: {}";
    case WorkflowErrc::cycle_limit: return "cycle limit reached after {} iterations";
    case WorkflowErrc::stage_timeout: return "stage '{}' timed out after {}ms";
    case WorkflowErrc::invalid_resume: return "invalid resume: {}";
    case WorkflowErrc::invalid_approval_input: return "invalid approval input: {}";
    case WorkflowErrc::approval_in_sub_workflow:
      return "approval gates inside sub-workflows are not yet supported (stage '{}')";
    case WorkflowErrc::empty_chain: return "workflow chain requires at least one workflow";
    case WorkflowErrc::chain_unverified: return "workflow at index {} ('{}') failed static verification: {}";
    case WorkflowErrc::chain_member_unwritable: return "{}";
  }
  return "";
}

// The messages the engine fills into stage_failed, invalid_resume and
// invalid_approval_input (and a deliver sink's error and a chain's error).
namespace messages {
inline constexpr std::string_view kNestingTooDeep = "loop/foreach/sub-workflow nesting exceeds the limit of {}";
inline constexpr std::string_view kGateKeyBlank = "approval stage has empty output_key";
inline constexpr std::string_view kPausedStageMissing = "paused stage '{}' not found in workflow";
inline constexpr std::string_view kNotAGate = "stage '{}' is not an approval gate";
inline constexpr std::string_view kResumedKeyBlank = "approval stage '{}' has empty output_key";
inline constexpr std::string_view kGoalReserved = "approval output_key 'goal' is reserved (it is the drift anchor)";
inline constexpr std::string_view kRequiredField = "required field '{}' is missing";
inline constexpr std::string_view kNotAnOption = "field '{}' value {} is not one of {}";
inline constexpr std::string_view kApprovalAsStep = "an approval gate cannot be executed as a step, loop/foreach body, or compensation";
inline constexpr std::string_view kSubWorkflowFailed = "sub-workflow failed";
inline constexpr std::string_view kPayloadTemplating = "payload templating failed: {}";
inline constexpr std::string_view kRebuildSink = "rebuild templated sink: {}";
inline constexpr std::string_view kAllSinksFailed = "all {} delivery sink(s) failed: {}";
inline constexpr std::string_view kLoopWithoutIterations = "loop_until requires max_iterations >= 1";
inline constexpr std::string_view kRebuildBody = "rebuild templated body: {}";
inline constexpr std::string_view kDedupOpen = "dedup store open failed: {}";
inline constexpr std::string_view kDedupFailed = "dedup failed: {}";
inline constexpr std::string_view kDedupTtlTooLarge =
    "dedup ttl_secs {} exceeds the supported maximum of 9223372036854775 seconds";
inline constexpr std::string_view kDedupAbandoned = "the stage was abandoned";
inline constexpr std::string_view kMapReduceAgents = "requires at least 2 agents (mapper + reducer)";
inline constexpr std::string_view kReviewerMissing = "requires a reviewer agent (agents[0])";
inline constexpr std::string_view kTournamentAgents = "requires at least 3 agents (>=2 competitors + 1 judge)";
inline constexpr std::string_view kSupervisorMissing = "requires at least 1 agent (the supervisor)";
// A chain's `error`: the member's id, its run's error text.
inline constexpr std::string_view kChainMemberFailed = "workflow '{}': {}";
}  // namespace messages

constexpr halyn_core::FailureClass failure_class(WorkflowErrc e) {
  using halyn_core::FailureClass;
  switch (e) {
    case WorkflowErrc::verification_failed:
    case WorkflowErrc::no_start_stage:
    case WorkflowErrc::invalid_resume:
    case WorkflowErrc::invalid_approval_input:
    case WorkflowErrc::approval_in_sub_workflow:
    case WorkflowErrc::empty_chain:
    case WorkflowErrc::chain_unverified: return FailureClass::invalid_input;
    case WorkflowErrc::stage_not_found: return FailureClass::not_found;
    case WorkflowErrc::cycle_limit: return FailureClass::resource_exhausted;
    case WorkflowErrc::stage_timeout: return FailureClass::deadline_exceeded;
    case WorkflowErrc::edge_condition_unsatisfied: return FailureClass::conflict;
    case WorkflowErrc::stage_failed:
    case WorkflowErrc::compensation_failed:
    case WorkflowErrc::agent_failed:
    case WorkflowErrc::chain_member_unwritable: return FailureClass::internal;
  }
  return FailureClass::internal;
}

using WorkflowError = halyn_core::Error<WorkflowErrc>;

// A pattern's failure as the workflow's: agent_failed with the pattern's
// text, its failure class kept.
WorkflowError wrap_error(std::type_identity<WorkflowErrc>, const halyn_multi::MultiError& e);

}  // namespace halyn_workflow
