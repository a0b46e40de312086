// What running a proposal produced.
//
// Every action of a run ends in one `ActionResult` and the run as a whole in
// one `ProposalResult`: the ids of the submitted and of the finally run
// proposal, the replan lineage with the accepted preimages, the results in
// action order and the run's `CostSummary`. A failed action is recorded inside
// the result; it does not fail the run. `ToolFailure` is what a tool runner
// hands back to the executor for one failed call: its kind, its text and
// whether it may be retried. All are plain values.
//
// JSON: json::read<ActionResult / CostSummary / ProposalResult>, and
// json::write / to_value for the first two. A proposal result holds lineage
// entries, which must be valid to be written, so it is written only through
// `write_json` / `to_json_value`, which fail with the validation text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/datetime.hpp"
#include "halyn/core/error.hpp"
#include "halyn/core/record.hpp"
#include "halyn/ir/error.hpp"
#include "halyn/ir/lineage.hpp"
#include "halyn/ir/proposal.hpp"

namespace halyn_ir {

// Succeeded: ran and its last attempt succeeded. Failed: ran and failed.
// Rejected: refused before it ran. Skipped: not run (earlier abort, budget,
// cancel) or a failure its FailureBehavior turns into a skip. The error of a
// result carries the reason in each of the last three cases.
enum class ActionStatus { proposed, validated, rejected, executing, succeeded, failed, skipped };

inline const auto& json_enum(std::type_identity<ActionStatus>) {
  static const halyn_core::json::Enumeration<ActionStatus> e({{ActionStatus::proposed, "proposed"},
                                                               {ActionStatus::validated, "validated"},
                                                               {ActionStatus::rejected, "rejected"},
                                                               {ActionStatus::executing, "executing"},
                                                               {ActionStatus::succeeded, "succeeded"},
                                                               {ActionStatus::failed, "failed"},
                                                               {ActionStatus::skipped, "skipped"}});
  return e;
}

struct ActionResult {
  // The id of the action this result belongs to.
  std::string action_id;
  ActionStatus status = ActionStatus::proposed;
  // What the action produced (for a tool call, what the tool returned).
  std::optional<halyn_core::json::Json> output;
  std::optional<std::string> error;
  // The failure must not be retried; the executor aborts the proposal on it.
  bool terminal = false;
  bool rolled_back = false;
  // By state key, the StateMutation encoding of the action's change to it.
  halyn_core::json::JsonMap state_changes;
  std::optional<double> duration_ms;
  // When the result was made; the reading moment when the JSON gives none.
  halyn_core::DateTime timestamp;
};

inline const auto& json_record(std::type_identity<ActionResult>) {
  using namespace halyn_core::json;
  constexpr auto is_false = [](bool flag) { return !flag; };
  static const Record<ActionResult> r("ActionResult", {
      field("action_id", &ActionResult::action_id),
      field("status", &ActionResult::status),
      field("output", &ActionResult::output),
      field("error", &ActionResult::error),
      field("terminal", &ActionResult::terminal).or_default().omit_if(is_false),
      field("rolled_back", &ActionResult::rolled_back).or_default().omit_if(is_false),
      field("state_changes", &ActionResult::state_changes).or_default(),
      field("duration_ms", &ActionResult::duration_ms),
      field("timestamp", &ActionResult::timestamp).or_else(halyn_core::DateTime::now),
  });
  return r;
}

// The counters of one run; a proposal refused as a whole has all zero.
struct CostSummary {
  // Succeeded results whose action is a tool_call.
  std::uint32_t tool_calls = 0;
  // Succeeded or Failed results.
  std::uint32_t actions_executed = 0;
  std::uint32_t actions_rejected = 0;
  std::uint32_t actions_skipped = 0;
  // The sum of the results' durations; one without a duration adds nothing.
  double total_duration_ms = 0.0;
  // The retries the executor counted over all actions it ran.
  std::uint32_t retries = 0;
};

inline const auto& json_record(std::type_identity<CostSummary>) {
  using namespace halyn_core::json;
  static const Record<CostSummary> r("CostSummary", {
      field("tool_calls", &CostSummary::tool_calls),
      field("actions_executed", &CostSummary::actions_executed),
      field("actions_rejected", &CostSummary::actions_rejected).or_default(),
      field("actions_skipped", &CostSummary::actions_skipped),
      field("total_duration_ms", &CostSummary::total_duration_ms),
      field("retries", &CostSummary::retries),
  });
  return r;
}

// The kinds of failure of one tool call, by who wrote the text.
enum class ToolFailureKind {
  // The tool's own message, or the text of the component that ran it.
  tool_error,
  // The host has no tool of that name; the host's own text.
  unknown_tool,
  // The tool runner cannot start tools in the streaming or long-running mode.
  streaming_unsupported,
  // The tool answered, but its answer broke the call's contract: it has
  // already acted, so running it again would act twice.
  contract_violation,
};

constexpr std::string_view error_format(ToolFailureKind k) {
  switch (k) {
    case ToolFailureKind::tool_error: return "{}";
    case ToolFailureKind::unknown_tool: return "{}";
    case ToolFailureKind::streaming_unsupported:
      return "tool '{}': this executor does not support streaming/long-running invocation";
    case ToolFailureKind::contract_violation: return "{}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(ToolFailureKind e) {
  switch (e) {
    case ToolFailureKind::unknown_tool: return halyn_core::FailureClass::not_found;
    case ToolFailureKind::streaming_unsupported: return halyn_core::FailureClass::invalid_input;
    case ToolFailureKind::tool_error:
    case ToolFailureKind::contract_violation: return halyn_core::FailureClass::internal;
  }
  return halyn_core::FailureClass::internal;
}

// The failure of one tool call; a terminal failure is never retried. It has
// no JSON form.
struct ToolFailure : halyn_core::Error<ToolFailureKind> {
  bool terminal = false;

  ToolFailure() = default;
  // A failure of our own making, non-terminal unless said otherwise.
  ToolFailure(halyn_core::Error<ToolFailureKind> error, bool terminal = false)  // NOLINT(google-explicit-constructor)
      : Error(std::move(error)), terminal(terminal) {}
  // A tool_error with the tool's own `message`.
  ToolFailure(std::string message, bool terminal)
      : Error(ToolFailureKind::tool_error, std::move(message)), terminal(terminal) {}
  // The same, one that may be retried.
  explicit ToolFailure(std::string message) : ToolFailure(std::move(message), false) {}

  friend bool operator==(const ToolFailure&, const ToolFailure&) = default;
};

struct ProposalResult {
  // The id of the proposal the results belong to (that of `final_proposal`).
  std::string proposal_id;
  // The id as first submitted; equal to `proposal_id` without replanning.
  std::string original_proposal_id;
  std::optional<ActionProposal> final_proposal;
  // One entry per generation, accepted or rejected; generation 0 first.
  std::vector<ProposalLineageEntry> replan_lineage;
  std::vector<AcceptedProposalPreimage> accepted_proposal_preimages;
  // One per action of the final proposal, in action order.
  std::vector<ActionResult> results;
  CostSummary cost;

  // The result of a run without replanning: both ids the proposal's id, the
  // proposal (moved in when the caller is done with it), no lineage or
  // preimages.
  static ProposalResult for_proposal(ActionProposal proposal, std::vector<ActionResult> results, CostSummary cost);

  // True when every result is Succeeded (so also for no results at all).
  bool all_succeeded() const;
};

// The result as compact JSON text or as a value; fails with the validation
// text of the first invalid lineage entry.
halyn_core::Result<std::string, IrError> write_json(const ProposalResult& result);
halyn_core::Result<halyn_core::json::Json, IrError> to_json_value(const ProposalResult& result);

// The check write_json makes before writing: the validation text of the
// first invalid lineage entry.
halyn_core::Result<void, IrError> validate_lineage(const ProposalResult& result);

// Reads through a record named "Wire" in faults whose "original_proposal_id"
// is optional: absent or null, it takes the value of "proposal_id". Every
// lineage entry is validated as it is read. Deliberately no writer: a result
// is written only through write_json / to_json_value.
struct ProposalResultCodec {
  static halyn_core::json::Status read(halyn_core::json::Reader& r, ProposalResult& out);
};

inline ProposalResultCodec json_codec(std::type_identity<ProposalResult>) { return {}; }

// For records that hold proposal results and run validate_lineage on every
// one of them before they write any: reads as ProposalResultCodec, writes
// the form write_json writes without checking again.
struct CheckedProposalResultCodec {
  static halyn_core::json::Status read(halyn_core::json::Reader& r, ProposalResult& out) {
    return ProposalResultCodec::read(r, out);
  }
  static void write(halyn_core::json::Writer& w, const ProposalResult& result);
};

}  // namespace halyn_ir
