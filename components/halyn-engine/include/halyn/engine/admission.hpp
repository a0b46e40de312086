// Admission: the gates that decide whether a proposal may run at all.
//
// The code that embeds the executor supplies `AdmissionGate`s; the system
// defines none, and a runtime without gates admits every proposal. Before a
// proposal runs (and before a revised plan is accepted) every gate is asked
// in the order it was added; each answer is logged as an
// `admission_gate_decision` event and folded into one `AdmissionDecision`:
// admitted, rejected, or waiting for an operator to approve a fingerprint in
// the runtime's approval ledger. A decision that waits is admitted on a later
// run once every fingerprint it names is approved.
//
// Invariants of a decision: `gate` and `reason` come from the first gate, in
// list order, that did not allow; `rejected` says whether any gate rejected
// outright; an escalation is kept for every needs-approval outcome, also one
// that follows a rejection.
//
// Thread-safety: gates are shared and must be callable from several runs at
// once. The runtime operations take the runtime's own locks briefly; the
// gate list stays read-locked while the gates of one run are asked.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/error.hpp"
#include "halyn/engine/execution_records.hpp"
#include "halyn/ir/proposal.hpp"
#include "halyn/policy/approval_ledger.hpp"
#include "halyn/state/state_store.hpp"

namespace halyn_engine::admission {

// Unordered in meaning; kept sorted so that what is written is stable.
using ActionIds = std::set<std::string, std::less<>>;

// What every gate of one run sees: one consistent snapshot of the state,
// taken before the first gate, and who asked for the run.
struct AdmissionContext {
  halyn_state::StateMap values;
  halyn_state::VersionMap versions;
  std::optional<std::string> session_id;
  std::optional<executor::CallerContext> caller;
};

// The answers of a gate. `blocked` names the actions the gate objects to;
// an empty set objects to the proposal as a whole.
struct Allow {};

struct Reject {
  std::string reason;
  ActionIds blocked;
};

struct NeedsApproval {
  // What an operator approves or rejects in the approval ledger; a gate must
  // answer with the same fingerprint again for a recorded approval to count.
  std::string fingerprint;
  std::string reason;
  ActionIds blocked;
};

struct GateOutcome : std::variant<Allow, Reject, NeedsApproval> {
  using variant::variant;
};

// "allow", "reject" or "needs_approval", as the decision events write it.
std::string_view outcome_name(const GateOutcome& outcome);

class AdmissionGate {
 public:
  virtual ~AdmissionGate() = default;
  // Names the gate in events, decisions and refusal texts.
  virtual std::string name() const = 0;
  // Cannot fail: a gate's own trouble must be answered as a rejection or a
  // request for approval. The context is valid until the answer is given.
  virtual boost::asio::awaitable<GateOutcome> evaluate(const halyn_ir::ActionProposal& proposal,
                                                       const AdmissionContext& context) = 0;
};

// One needs-approval answer, remembered with the gate that gave it.
struct AdmissionEscalation {
  std::string gate;
  std::string fingerprint;
  std::string reason;
  ActionIds blocked;
};

struct AdmissionDecision {
  // Every needs-approval outcome, in gate order.
  std::vector<AdmissionEscalation> escalations;
  std::optional<std::string> gate;
  std::optional<std::string> reason;
  // The union of the blocked sets of every reject and needs-approval answer.
  ActionIds blocked;
  bool admitted = true;
  bool rejected = false;

  // The decision before any gate has answered.
  static AdmissionDecision admit() { return {}; }
  void absorb(std::string gate_name, GateOutcome outcome);
};

// Fill-ins of the refusal texts when a decision names no gate or no reason.
inline constexpr std::string_view kDefaultGate = "admission";
inline constexpr std::string_view kDefaultReason = "blocked by admission gate";

// Why a proposal was not admitted, each with its text.
enum class RefusalKind {
  gate_refused,       // reason, gate
  approval_required,  // gate, reason, fingerprint
  operator_rejected,  // gate, fingerprint
  replan_blocked,     // gate, reason
};

constexpr std::string_view error_format(RefusalKind kind) {
  switch (kind) {
    case RefusalKind::gate_refused: return "{} (gate: {})";
    case RefusalKind::approval_required:
      return "requires human approval (gate: {}; {}); approve fingerprint '{}' then re-run";
    case RefusalKind::operator_rejected: return "rejected by operator (gate: {}; fingerprint: {})";
    case RefusalKind::replan_blocked: return "admission gate blocked replan (gate: {}; {})";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(RefusalKind) { return halyn_core::FailureClass::permission_denied; }

}  // namespace halyn_engine::admission

namespace halyn_engine::executor {

class Runtime;

// Asks every gate of the runtime about the proposal and folds the answers.
// Without gates: the admitting decision, no snapshot and no event.
boost::asio::awaitable<admission::AdmissionDecision> run_admission_gates(Runtime& runtime,
                                                                         const halyn_ir::ActionProposal& proposal,
                                                                         std::optional<std::string> session_id,
                                                                         std::optional<CallerContext> caller);

// The operator's recorded decision on a fingerprint; none without a ledger
// or without a record, which means "not decided yet".
boost::asio::awaitable<std::optional<halyn_policy::permission::ApprovalDecision>> admission_decision(
    Runtime& runtime, std::string_view fingerprint);

// A submitted proposal or a revised plan that a planner supplied: a revised
// plan is refused with one text of its own and records no approvals.
enum class ProposalRole { submitted, revised };

// Reads a decision the way the pipeline applies it: none when the proposal
// may run, else the refusal that rejects its actions. Admitting a submitted
// proposal on recorded approvals appends one `approval_recorded` event per
// escalation, in order.
boost::asio::awaitable<std::optional<AdmissionRefusal>> review_admission(Runtime& runtime,
                                                                         const admission::AdmissionDecision& decision,
                                                                         const halyn_ir::ActionProposal& proposal,
                                                                         ProposalRole role);

}  // namespace halyn_engine::executor
