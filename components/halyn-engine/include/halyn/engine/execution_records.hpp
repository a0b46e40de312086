// The small, synchronous builders that every stage of a proposal run shares:
// results of actions that did not run, the data of action and proposal
// events, the proposal's journal identity and digests, idempotency keys, the
// state an action touches, lineage entries, the finishing of a
// ProposalResult, the rollback durability note and the summaries of failed
// actions that drive replanning.
//
// None of them writes events or state. Each is a pure function of its inputs
// except where a state read or the current time is named; bad input gets an
// ordinary answer or an error value, never an exception.
//
// Thread-safety: pure functions; `snapshot_relevant_keys` reads the store
// under the store's own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/error.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/eventlog/event_data.hpp"
#include "halyn/eventlog/event_log.hpp"
#include "halyn/ir/action.hpp"
#include "halyn/ir/lineage.hpp"
#include "halyn/ir/proposal.hpp"
#include "halyn/ir/results.hpp"
#include "halyn/ir/tool_schema.hpp"
#include "halyn/state/state_store.hpp"

namespace halyn_engine::executor {

using halyn_core::json::Json;
using halyn_core::json::JsonMap;
using halyn_eventlog::EventData;

enum class RecordErrc {
  proposal_serialization,  // writing the proposal as JSON failed
  canonicalization,        // the canonicalizer's own text
  parameters_not_canonical,
};

constexpr std::string_view error_format(RecordErrc e) {
  switch (e) {
    case RecordErrc::proposal_serialization: return "proposal serialization failed: {}";
    case RecordErrc::canonicalization: return "{}";
    case RecordErrc::parameters_not_canonical:
      return "accepted action parameters must remain RFC 8785/JCS canonicalizable";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(RecordErrc e) {
  switch (e) {
    case RecordErrc::proposal_serialization: return halyn_core::FailureClass::internal;
    case RecordErrc::canonicalization:
    case RecordErrc::parameters_not_canonical: return halyn_core::FailureClass::invalid_input;
  }
  return halyn_core::FailureClass::internal;
}

using RecordError = halyn_core::Error<RecordErrc>;

// Who asked for a run.
struct CallerContext {
  std::string caller_id;
  std::optional<std::string> tenant_id;
  JsonMap claims;
};

// Results of actions that did not run: no output, nothing changed, stamped
// now. A canceled action is skipped with "canceled: " before its reason.
halyn_ir::ActionResult skipped_result(std::string action_id, std::string reason);
halyn_ir::ActionResult canceled_result(std::string action_id, std::string_view reason);
halyn_ir::ActionResult rejected_result(std::string action_id, std::string error);

// The proposal's journal identity: its JSON value (json::to_value) and the
// SHA-256 (64 lower-case hexadecimal digits) of that value's RFC 8785 text.
// The digest is written straight from the record, and the value is built
// only where an event that carries it is read (`journal_value_renderer`):
// a run's events are mostly never read.
struct ProposalIdentity {
  std::string digest;
};

halyn_core::Result<ProposalIdentity, RecordError> proposal_journal_identity(const halyn_ir::ActionProposal& proposal);
// The identity's JSON value as a deferred event entry
// (EventLog::append_deferred), rendered from the renderer's own copy of the
// proposal.
halyn_eventlog::EventLog::EntryRenderer journal_value_renderer(halyn_ir::ActionProposal proposal);
// The same from a copy the caller shares.
halyn_eventlog::EventLog::EntryRenderer journal_value_renderer(std::shared_ptr<const halyn_ir::ActionProposal> proposal);
halyn_core::Result<std::string, RecordError> proposal_digest(const halyn_ir::ActionProposal& proposal);
// Only for actions of a proposal whose identity was computed; failing is an
// internal fault (`parameters_not_canonical`).
halyn_core::Result<std::string, RecordError> action_params_digest(const halyn_ir::Action& action);

// tenant, the type as a JSON string (quotes included), tool, compact
// key-sorted parameters, joined by ":". Not hashed.
std::string idempotency_key(const halyn_ir::Action& action, const std::optional<CallerContext>& caller);

// "timeout", "rejected_by_policy", "validation", "tool_error" or "unknown",
// by the first rule that holds on the ASCII-lower-cased text: for a failure
// whose text is a host's (its tool runner's phrases) or read back from a
// stored record. The retry loop classes its own contract violations by
// their kind before it reads any text.
std::string_view action_error_class(const halyn_ir::Action& action, std::string_view error, bool timed_out);

// Event data.
EventData action_outcome_data(std::string_view stage, std::string_view reason, bool attempted,
                            std::optional<std::uint32_t> attempt);
// Takes the digest text, which the last event of an attempt gives up.
void insert_action_outcome_signal(EventData& data, const halyn_ir::Action& action, std::string params_digest,
                                  std::optional<std::string_view> error_class);
// Adds "tool" and "tool_source" for an action that names a tool; an unknown
// source is reported as user_defined.
void insert_tool_event_provenance(EventData& data, const halyn_ir::Action& action,
                                  std::optional<halyn_ir::ToolSourceKind> source);
// The data of the state_rollback event of a proposal refused before it
// touched state.
EventData proposal_rejection_boundary_data(const halyn_ir::ActionProposal& proposal,
                                         const std::optional<std::string>& digest, std::string_view reason);

// The current values of the keys the action depends on, declares as effects,
// or (a state_write) names in a string "key" parameter; absent keys are left
// out.
JsonMap snapshot_relevant_keys(const halyn_state::StateStore& state, const halyn_ir::Action& action);

// A failed result whose error says the tool's output failed canonical-JSON
// validation after dispatch. For a result read back from a stored record,
// whose failure kind is gone; a run decides from the kind it holds
// (`ProcessedAction::integrity_failure`).
bool requires_integrity_rollback(const halyn_ir::ActionResult& result);

// The notes a rollback leaves on the results when its restore was not made
// durable. The run that wrote them also says so in its own record, and the
// pipeline then asks for no revised plan, since the state a planner would
// start from is not known to be on disk.
inline constexpr std::string_view kRollbackUnpublished =
    "durable state rollback failed before publication; in-memory state and idempotency entries were preserved";
inline constexpr std::string_view kRollbackDurabilityUnknown =
    "state rollback was published but parent-directory durability is unknown; idempotency entries were invalidated "
    "for exact retry";

// Appends "message: detail" to the error of every result that did not
// succeed (after "; " when it has one); answers that text.
std::string record_rollback_durability_error(std::vector<halyn_ir::ActionResult>& results, std::string_view message,
                                             std::string_view detail);

halyn_ir::ProposalLineageEntry proposal_lineage_entry(const halyn_ir::ActionProposal& proposal,
                                                      std::uint32_t generation,
                                                      halyn_ir::ProposalLineageStatus status,
                                                      std::optional<std::string> rejection_reason);
// The same with the proposal's digest already taken (none when it could not
// be): a digest is a pass over the whole proposal.
halyn_ir::ProposalLineageEntry proposal_lineage_entry(const halyn_ir::ActionProposal& proposal,
                                                      std::optional<std::string> digest, std::uint32_t generation,
                                                      halyn_ir::ProposalLineageStatus status,
                                                      std::optional<std::string> rejection_reason);

// Replaces the original id, lineage and preimages; keeps everything else.
void finalize_proposal_result(halyn_ir::ProposalResult& result, std::string original_proposal_id,
                              std::vector<halyn_ir::ProposalLineageEntry> lineage,
                              std::vector<halyn_ir::AcceptedProposalPreimage> preimages);

// One failed action that replanning should know about.
struct FailedActionSummary {
  std::string action_id;
  std::string error;
  std::optional<std::string> tool;
  JsonMap parameters;
};

// The failed results that were not rolled back, and the rejected ones too
// when `replan_on_rejected`, in result order.
std::vector<FailedActionSummary> failure_summaries(const std::vector<halyn_ir::ActionResult>& results,
                                                   const std::vector<halyn_ir::Action>& actions,
                                                   bool replan_on_rejected);
std::vector<std::string> summary_ids(const std::vector<FailedActionSummary>& summaries);

// Every action rejected with one reason, in proposal order.
std::vector<halyn_ir::ActionResult> reject_all(const std::vector<halyn_ir::Action>& actions, std::string_view reason);

// What an admission gate said when it refused a proposal.
struct AdmissionRefusal {
  std::string text;
  // Empty: every action is blocked.
  std::vector<std::string> blocked_action_ids;
  std::optional<std::string> gate;
};

// Every action rejected: the blocked ones with the refusal's text, the others
// as blocked by the gate.
std::vector<halyn_ir::ActionResult> reject_all_for_admission(const std::vector<halyn_ir::Action>& actions,
                                                             const AdmissionRefusal& refusal);

}  // namespace halyn_engine::executor
