#include "halyn/engine/admission.hpp"

#include <type_traits>
#include <utility>

#include "run_path.hpp"

namespace halyn_engine::admission {
namespace {

halyn_core::json::Json ids_json(const ActionIds& ids) {
  halyn_core::json::Json array = halyn_core::json::Json::array();
  for (const std::string& id : ids) array.push_back(id);
  return array;
}

halyn_eventlog::EventData decision_event_data(const std::string& gate_name, const GateOutcome& outcome) {
  halyn_eventlog::EventData data{{"gate", gate_name}, {"phase", "admission"}, {"decision", outcome_name(outcome)}};
  if (const auto* reject = std::get_if<Reject>(&outcome)) {
    data["reason"] = reject->reason;
    data["blocked"] = ids_json(reject->blocked);
  } else if (const auto* approval = std::get_if<NeedsApproval>(&outcome)) {
    data["reason"] = approval->reason;
    data["blocked"] = ids_json(approval->blocked);
    data["fingerprint"] = approval->fingerprint;
  }
  return data;
}

}  // namespace

std::string_view outcome_name(const GateOutcome& outcome) {
  return std::visit(
      [](const auto& variant) -> std::string_view {
        using V = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, Allow>) return "allow";
        if constexpr (std::is_same_v<V, Reject>) return "reject";
        return "needs_approval";
      },
      static_cast<const GateOutcome::variant&>(outcome));
}

void AdmissionDecision::absorb(std::string gate_name, GateOutcome outcome) {
  if (auto* reject = std::get_if<Reject>(&outcome)) {
    blocked.insert(reject->blocked.begin(), reject->blocked.end());
    rejected = true;
    if (admitted || !gate) {
      admitted = false;
      gate = std::move(gate_name);
      reason = std::move(reject->reason);
    }
  } else if (auto* approval = std::get_if<NeedsApproval>(&outcome)) {
    blocked.insert(approval->blocked.begin(), approval->blocked.end());
    escalations.push_back(AdmissionEscalation{gate_name, approval->fingerprint, approval->reason, approval->blocked});
    if (admitted) {
      admitted = false;
      gate = std::move(gate_name);
      reason = std::move(approval->reason);
    }
  }
}

}  // namespace halyn_engine::admission

namespace halyn_engine::executor {

using admission::AdmissionDecision;
using halyn_policy::permission::ApprovalDecision;

boost::asio::awaitable<AdmissionDecision> run_admission_gates(Runtime& runtime,
                                                              const halyn_ir::ActionProposal& proposal,
                                                              std::optional<std::string> session_id,
                                                              std::optional<CallerContext> caller) {
  // Held across every evaluation, so that the list cannot change under a run.
  auto gates = co_await runtime.services()->admission_gates->read();
  if (gates->empty()) co_return AdmissionDecision::admit();

  auto [values, versions] = runtime.services()->state->versioned_snapshot();
  const admission::AdmissionContext context{std::move(values), std::move(versions), std::move(session_id),
                                            std::move(caller)};
  AdmissionDecision decision = AdmissionDecision::admit();
  for (const auto& gate : *gates) {
    admission::GateOutcome outcome = co_await gate->evaluate(proposal, context);
    std::string name = gate->name();
    {
      auto log = co_await runtime.services()->event_log->lock();
      log->append(halyn_eventlog::EventKind::admission_gate_decision, {std::nullopt, proposal.id},
                  admission::decision_event_data(name, outcome));
    }
    decision.absorb(std::move(name), std::move(outcome));
  }
  co_return decision;
}

boost::asio::awaitable<std::optional<ApprovalDecision>> admission_decision(Runtime& runtime,
                                                                           std::string_view fingerprint) {
  auto ledger = co_await runtime.services()->approval_ledger->read();
  if (!ledger->has_value()) co_return std::nullopt;
  const auto* record = (*ledger)->lookup(fingerprint);
  if (record == nullptr) co_return std::nullopt;
  co_return record->decision;
}

boost::asio::awaitable<std::optional<AdmissionRefusal>> review_admission(Runtime& runtime,
                                                                         const AdmissionDecision& decision,
                                                                         const halyn_ir::ActionProposal& proposal,
                                                                         ProposalRole role) {
  using admission::RefusalKind;
  if (decision.admitted) co_return std::nullopt;

  const std::string_view gate = decision.gate ? std::string_view(*decision.gate) : admission::kDefaultGate;
  const std::string_view reason = decision.reason ? std::string_view(*decision.reason) : admission::kDefaultReason;
  auto refusal = [&](std::string text) {
    if (role == ProposalRole::revised) text = halyn_core::make_error(RefusalKind::replan_blocked, gate, reason).message;
    return AdmissionRefusal{std::move(text), std::vector<std::string>(decision.blocked.begin(), decision.blocked.end()),
                            decision.gate};
  };

  if (decision.rejected || decision.escalations.empty()) {
    co_return refusal(halyn_core::make_error(RefusalKind::gate_refused, reason, gate).message);
  }
  for (const admission::AdmissionEscalation& escalation : decision.escalations) {
    std::optional<ApprovalDecision> recorded = co_await admission_decision(runtime, escalation.fingerprint);
    if (!recorded) {
      co_return refusal(halyn_core::make_error(RefusalKind::approval_required, escalation.gate, escalation.reason,
                                               escalation.fingerprint)
                            .message);
    }
    if (*recorded == ApprovalDecision::rejected) {
      co_return refusal(
          halyn_core::make_error(RefusalKind::operator_rejected, escalation.gate, escalation.fingerprint).message);
    }
  }
  if (role == ProposalRole::submitted) {
    auto log = co_await runtime.services()->event_log->lock();
    for (const admission::AdmissionEscalation& escalation : decision.escalations) {
      log->append(halyn_eventlog::EventKind::approval_recorded, {std::nullopt, proposal.id},
                  {{"fingerprint", escalation.fingerprint},
                   {"gate", escalation.gate},
                   {"approval", "approved"},
                   {"applied", true}});
    }
  }
  co_return std::nullopt;
}

}  // namespace halyn_engine::executor
