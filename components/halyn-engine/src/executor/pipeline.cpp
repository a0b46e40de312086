#include <algorithm>
#include <limits>
#include <set>
#include <utility>

#include "halyn/core/log.hpp"
#include "halyn/engine/verify_gate.hpp"
#include "replan.hpp"
#include "run_path.hpp"

namespace halyn_engine::executor {

using halyn_eventlog::EventKind;
using halyn_eventlog::EventSubject;
using halyn_ir::ProposalLineageStatus;
using halyn_ir::ProposalResult;

namespace {

constexpr std::string_view kTrajectoryNotPersisted = "failed to persist trajectory for admission-rejected proposal";

EventData session_scope_data(const CallerContext& caller) {
  EventData data;
  if (!caller.caller_id.empty()) data.emplace("caller_id", Json(caller.caller_id));
  if (caller.tenant_id) data.emplace("tenant_id", Json(*caller.tenant_id));
  if (!caller.claims.empty()) data.emplace("claims", halyn_core::json::to_value(caller.claims));
  return data;
}

}  // namespace

halyn_core::Result<void, halyn_core::Error<ProposalErrc>> validate_proposal_action_ids(
    const halyn_ir::ActionProposal& proposal) {
  // Sorted once instead of a set grown by one node per action. Of the
  // repeats, the one reported is the first in proposal order: the earliest
  // second occurrence of any id.
  const auto& actions = proposal.actions;
  std::vector<std::pair<std::string_view, std::size_t>> ids;
  ids.reserve(actions.size());
  for (std::size_t i = 0; i < actions.size(); ++i) ids.emplace_back(actions[i].id, i);
  std::ranges::sort(ids);
  std::optional<std::size_t> first_repeat;
  for (std::size_t k = 1; k < ids.size(); ++k) {
    if (ids[k].first == ids[k - 1].first && (!first_repeat || ids[k].second < *first_repeat)) {
      first_repeat = ids[k].second;
    }
  }
  if (first_repeat) return halyn_core::fail(ProposalErrc::duplicate_action_id, actions[*first_repeat].id);
  return {};
}

halyn_core::Result<void, halyn_core::Error<ActionErrc>> validate_proposal_retry_limits(
    const halyn_ir::ActionProposal& proposal) {
  for (const auto& action : proposal.actions) {
    if (action.failure_behavior == halyn_ir::FailureBehavior::retry &&
        action.max_retries == std::numeric_limits<std::uint32_t>::max()) {
      return halyn_core::fail(ActionErrc::retry_overflow, action.id);
    }
  }
  return {};
}

boost::asio::awaitable<ProposalResult> Runtime::execute(halyn_ir::ActionProposal proposal) {
  if (halyn_core::log::enabled()) {
    halyn_core::log::info(kLogTarget, "proposal.execute",
                          {{"proposal_id", Json(proposal.id)}, {"action_count", Json(proposal.actions.size())}});
  }
  // A named local: g++ 12 destroys a temporary inside a co_await expression
  // twice.
  ExecuteOptions options{.cancel = halyn_core::CancelToken()};
  co_return co_await execute_with_optional_session(std::move(proposal), std::move(options));
}

boost::asio::awaitable<ProposalResult> Runtime::execute_with_optional_session(halyn_ir::ActionProposal proposal,
                                                                              ExecuteOptions options) {
  if (!services_->refuse_held_proposal_lock) {
    auto guard = co_await services_->state->lock_proposal_execution();
    co_return co_await execute_with_optional_session_already_guarded(std::move(proposal), std::move(options));
  }
  if (auto guard = services_->state->try_lock_proposal_execution()) {
    co_return co_await execute_with_optional_session_already_guarded(std::move(proposal), std::move(options));
  }
  // Refused before anything ran, as a proposal whose identity cannot be
  // taken is: nothing committed, nothing spent.
  const std::string reason = halyn_core::make_error(ProposalErrc::proposal_lock_held).message;
  auto identity = proposal_journal_identity(proposal);
  const std::optional<std::string> digest = identity ? std::optional<std::string>(identity->digest) : std::nullopt;
  {
    auto log = co_await services_->event_log->lock();
    log->append(EventKind::state_rollback, EventSubject{std::nullopt, proposal.id},
                proposal_rejection_boundary_data(proposal, digest, reason));
  }
  auto result = ProposalResult::for_proposal(proposal, reject_all(proposal.actions, reason), {});
  finalize_proposal_result(result, proposal.id,
                           {proposal_lineage_entry(proposal, digest, 0, ProposalLineageStatus::rejected, reason)}, {});
  co_return result;
}

boost::asio::awaitable<ProposalResult> Runtime::execute_with_optional_session_already_guarded(
    halyn_ir::ActionProposal proposal, ExecuteOptions options) {
  const EventSubject subject{std::nullopt, proposal.id};
  // Every run of this execution goes by the settings as they are now.
  detail::Generations generations{.original = proposal, .options = options};
  generations.settings = co_await read_run_settings(*services_);
  auto& lineage = generations.lineage;

  // Refused before any action ran: nothing committed, nothing spent.
  auto refuse = [&](std::optional<std::string> digest, std::string_view reason,
                    std::vector<halyn_ir::ActionResult> results) -> boost::asio::awaitable<ProposalResult> {
    {
      auto log = co_await services_->event_log->lock();
      log->append(EventKind::state_rollback, subject, proposal_rejection_boundary_data(proposal, digest, reason));
    }
    auto result = ProposalResult::for_proposal(proposal, std::move(results), {});
    finalize_proposal_result(result, proposal.id, lineage, generations.preimages);
    co_return result;
  };

  auto identity = proposal_journal_identity(proposal);
  if (!identity) {
    const auto& reason = identity.error().message;
    lineage = {{.generation = 0,
                .proposal_id = proposal.id,
                .status = ProposalLineageStatus::rejected,
                .rejection_reason = reason}};
    co_return co_await refuse(std::nullopt, reason, reject_all(proposal.actions, reason));
  }
  const std::optional<std::string> digest = identity->digest;
  auto reject_lineage = [&](std::string reason) {
    lineage = {proposal_lineage_entry(proposal, digest, 0, ProposalLineageStatus::rejected, std::move(reason))};
  };
  std::optional<std::string> invalid;
  if (auto ids = validate_proposal_action_ids(proposal); !ids) {
    invalid = ids.error().message;
  } else if (auto limits = validate_proposal_retry_limits(proposal); !limits) {
    invalid = limits.error().message;
  }
  if (invalid) {
    reject_lineage(*invalid);
    co_return co_await refuse(*digest, *invalid, reject_all(proposal.actions, *invalid));
  }

  lineage = {proposal_lineage_entry(proposal, digest, 0, ProposalLineageStatus::accepted, std::nullopt)};

  if (options.caller) {
    auto scope = session_scope_data(*options.caller);
    if (!scope.empty()) {
      auto log = co_await services_->event_log->lock();
      log->append(EventKind::session_scope, subject, std::move(scope));
    }
  }

  if (!(co_await transaction_precheck(*this, proposal, generations.settings.strict_transactions)).empty()) {
    const auto reason = halyn_core::make_error(ProposalErrc::transaction_conflict).message;
    reject_lineage(reason);
    co_return co_await refuse(*digest, reason, reject_all(proposal.actions, reason));
  }

  auto decision = co_await run_admission_gates(*this, proposal, options.session_id, options.caller);
  if (auto refusal = co_await review_admission(*this, decision, proposal, ProposalRole::submitted)) {
    reject_lineage(refusal->text);
    auto result = co_await refuse(*digest, refusal->text, reject_all_for_admission(proposal.actions, *refusal));
    if (auto stored = persist_trajectory(*this, proposal, proposal, result, TrajectoryOutcome::failed, 0, {});
        !stored) {
      halyn_core::log::warn(kLogTarget, kTrajectoryNotPersisted,
                            {{"error", Json(stored.error().message)}, {"proposal_id", Json(proposal.id)}});
    }
    co_return result;
  }
  // The submitted proposal's own preimage takes the proposal itself at the
  // end, once nothing reads it any more: a copy fewer of the whole proposal.
  generations.preimages.push_back({.generation = 0, .proposal_digest = *digest, .proposal = {}});

  auto run = co_await execute_inner_with_cancel(*this, proposal, std::move(*identity), options.session_id,
                                                options.cancel, options.caller, generations.settings);
  for (;;) {
    auto next = co_await detail::after_run(*this, generations, run);
    if (next.run_again) {
      run = co_await execute_inner_with_cancel(*this, generations.current(), std::move(*generations.revised_identity),
                                               options.session_id, options.cancel, options.caller,
                                               generations.settings);
      continue;
    }
    if (auto stored = persist_trajectory(*this, proposal, generations.current(), run.result, next.outcome,
                                         generations.attempts, run.relevant_keys);
        !stored) {
      EventData data{{"trajectory_persist_error", Json(stored.error().message)}};
      if (next.held_log) {
        (*next.held_log)->append(EventKind::action_failed, subject, std::move(data));
      } else {
        auto log = co_await services_->event_log->lock();
        log->append(EventKind::action_failed, subject, std::move(data));
      }
    }
    next.held_log.reset();
    std::string original_id = proposal.id;
    generations.preimages.front().proposal = std::move(proposal);
    finalize_proposal_result(run.result, std::move(original_id), std::move(lineage), std::move(generations.preimages));
    co_return std::move(run.result);
  }
}

}  // namespace halyn_engine::executor
