#include "replan.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "halyn/engine/verify_gate.hpp"

namespace halyn_engine::executor::detail {

using halyn_eventlog::EventKind;
using halyn_eventlog::EventSubject;
using halyn_ir::ActionResult;
using halyn_ir::ActionStatus;
using halyn_ir::ProposalLineageStatus;

namespace {

constexpr std::string_view kRequestReason = "actions failed; requesting a revised plan";
constexpr std::string_view kSupersededReason = "plan superseded by replan after action failure";
constexpr std::string_view kCallbackError = "callback_error";
// The most actions of a revised plan the verify gate looks at.
constexpr std::size_t kVerifyLimit = 100;

bool needs_replan(const std::vector<ActionResult>& results, bool replan_on_rejected) {
  return std::ranges::any_of(results, [&](const ActionResult& result) {
    return result.status == ActionStatus::failed || (result.status == ActionStatus::rejected && replan_on_rejected);
  });
}

std::vector<std::string> rolled_back_ids(const std::vector<ActionResult>& results) {
  std::vector<std::string> ids;
  for (const auto& result : results) {
    if (result.rolled_back) ids.push_back(result.action_id);
  }
  return ids;
}

AfterRun finish(TrajectoryOutcome outcome) { return AfterRun{.outcome = outcome}; }

boost::asio::awaitable<void> append_exhausted(Runtime& runtime, const Generations& generations) {
  auto log = co_await runtime.services()->event_log->lock();
  log->append(EventKind::replan_exhausted, {std::nullopt, generations.original.id},
              {{"attempts", Json(generations.attempts)}});
}

ReplanContext context_for(Runtime& runtime, const Generations& generations,
                          const std::vector<FailedActionSummary>& failing,
                          const std::vector<std::string>& rolled_back, std::uint32_t attempt) {
  const auto& original = generations.original;
  const auto max = generations.settings.replan.max_replans;
  return ReplanContext{.proposal_id = original.id,
                       .failed_actions = failing,
                       .rolled_back_actions = rolled_back,
                       .source = original.source,
                       .state_snapshot = runtime.services()->state->snapshot(),
                       .context = original.context,
                       .action_count = original.actions.size(),
                       .attempt = attempt,
                       .remaining_attempts = max > attempt ? max - attempt : 0};
}

// Why a revised plan is refused: `reason` goes into the lineage, `error`
// into the replan_rejected event.
struct PlanRefusal {
  std::string reason;
  std::string error;

  static PlanRefusal of(std::string text) { return {text, std::move(text)}; }
};

// The checks of a revised plan whose journal identity is known, in the
// order they must run: the first refusal stops the rest, so that no gate is
// asked about a plan that an earlier check refused.
boost::asio::awaitable<std::optional<PlanRefusal>> check_plan(Runtime& runtime, const Generations& generations,
                                                              const halyn_ir::ActionProposal& plan) {
  const auto& authenticated = generations.options.authenticated_proposal_id;
  if (authenticated && plan.id != *authenticated) {
    co_return PlanRefusal::of(
        halyn_core::make_error(RevisedPlanErrc::id_not_retained, plan.id, *authenticated).message);
  }
  if (auto ids = validate_proposal_action_ids(plan); !ids) {
    co_return PlanRefusal{ids.error().message,
                          halyn_core::make_error(RevisedPlanErrc::invalid_proposal, ids.error().message).message};
  }
  if (auto limits = validate_proposal_retry_limits(plan); !limits) co_return PlanRefusal::of(limits.error().message);
  if (generations.settings.replan.verify_before_execute) {
    const auto snapshot = runtime.services()->state->snapshot();
    std::vector<halyn_verify::VerifyIssue> issues;
    {
      auto schemas = co_await runtime.services()->tool_schemas->read();
      issues = verify_gate::blocking_errors(plan, snapshot, *schemas, kVerifyLimit);
    }
    if (!issues.empty()) {
      std::string joined;
      for (const auto& issue : issues) {
        if (!joined.empty()) joined += "; ";
        joined += issue.message;
      }
      co_return PlanRefusal::of(std::move(joined));
    }
  }
  if (!(co_await transaction_precheck(runtime, plan, generations.settings.strict_transactions)).empty()) {
    co_return PlanRefusal::of(halyn_core::make_error(RevisedPlanErrc::transaction_conflict).message);
  }
  auto decision = co_await run_admission_gates(runtime, plan, generations.options.session_id,
                                               generations.options.caller);
  if (auto refused = co_await review_admission(runtime, decision, plan, ProposalRole::revised)) {
    co_return PlanRefusal::of(std::move(refused->text));
  }
  co_return std::nullopt;
}

// Asks the planner until it answers a plan that passes every check, the
// planner fails, or the budget of revised plans is spent. The failing
// actions are those of the last run: a refused plan never ran.
boost::asio::awaitable<AfterRun> ask_for_plans(Runtime& runtime, Generations& generations, ReplanCallback& planner,
                                               const std::vector<FailedActionSummary>& failing,
                                               const std::vector<std::string>& rolled_back) {
  const EventSubject subject{std::nullopt, generations.original.id};
  const Json alternatives = halyn_core::json::to_value(summary_ids(failing));
  while (generations.attempts < generations.settings.replan.max_replans) {
    const std::uint32_t attempt = generations.attempts + 1;
    auto context = context_for(runtime, generations, failing, rolled_back, attempt);
    if (generations.settings.replan.delay_ms > 0) {
      const auto delay = halyn_core::milliseconds_wait(generations.settings.replan.delay_ms);
      co_await runtime.services()->clock->sleep_for(delay);
    }
    {
      auto log = co_await runtime.services()->event_log->lock();
      log->append(EventKind::replan_attempted, subject,
                  {{"attempt", Json(attempt)}, {"failed_count", Json(failing.size())}});
      log->append(EventKind::branch_decision, subject,
                  {{"branch", Json("replan")}, {"reason", Json(kRequestReason)}, {"attempt", Json(attempt)}});
      log->append(EventKind::alternative_rejected, subject,
                  {{"alternative", alternatives}, {"reason", Json(kSupersededReason)}});
    }

    auto answer = co_await planner.replan(std::move(context));
    if (!answer) {
      auto log = co_await runtime.services()->event_log->lock();
      log->append(EventKind::replan_exhausted, subject,
                  {{"reason", Json(kCallbackError)},
                   {"error", Json(answer.error().message)},
                   {"attempt", Json(attempt)}});
      co_return AfterRun{.outcome = TrajectoryOutcome::failed, .held_log = std::move(log)};
    }
    generations.attempts = attempt;
    auto& plan = *answer;

    std::optional<std::string> digest;
    std::optional<PlanRefusal> refusal;
    auto identity = proposal_journal_identity(plan);
    if (!identity) {
      refusal = PlanRefusal::of(identity.error().message);
    } else {
      digest = identity->digest;
      refusal = co_await check_plan(runtime, generations, plan);
    }
    if (refusal) {
      generations.lineage.push_back({.generation = attempt,
                                     .proposal_id = plan.id,
                                     .proposal_digest = std::move(digest),
                                     .status = ProposalLineageStatus::rejected,
                                     .rejection_reason = std::move(refusal->reason)});
      auto log = co_await runtime.services()->event_log->lock();
      log->append(EventKind::replan_rejected, subject,
                  {{"error", Json(std::move(refusal->error))}, {"attempt", Json(attempt)}});
      continue;
    }

    generations.lineage.push_back({.generation = attempt,
                                   .proposal_id = plan.id,
                                   .proposal_digest = *digest,
                                   .status = ProposalLineageStatus::accepted,
                                   .rejection_reason = std::nullopt});
    generations.preimages.push_back({.generation = attempt, .proposal_digest = *digest, .proposal = plan});
    {
      // The plan's value is built only if the event is read.
      auto plan_value = journal_value_renderer(plan);
      auto log = co_await runtime.services()->event_log->lock();
      log->append_deferred(EventKind::replan_proposal_received, subject,
                           {{"attempt", Json(attempt)},
                            {"proposal_id", Json(plan.id)},
                            {"proposal_digest", Json(*digest)},
                            {"new_action_count", Json(plan.actions.size())}},
                           "proposal", std::move(plan_value));
    }
    generations.revised = std::move(plan);
    generations.revised_identity = std::move(*identity);
    co_return AfterRun{.run_again = true};
  }
  co_await append_exhausted(runtime, generations);
  co_return finish(TrajectoryOutcome::replan_exhausted);
}

}  // namespace

boost::asio::awaitable<AfterRun> after_run(Runtime& runtime, Generations& generations, const ProposalRun& last) {
  const auto& results = last.result.results;
  const bool revised = generations.attempts > 0;
  if (!needs_replan(results, generations.settings.replan.replan_on_rejected)) {
    co_return finish(revised ? TrajectoryOutcome::replan_success : TrajectoryOutcome::success);
  }
  if (std::ranges::any_of(results, &ActionResult::terminal)) co_return finish(TrajectoryOutcome::failed);
  // Another plan would start from a state that may not survive a crash.
  if (last.rollback_in_doubt) {
    co_return finish(revised ? TrajectoryOutcome::replan_exhausted : TrajectoryOutcome::failed);
  }
  if (generations.attempts >= generations.settings.replan.max_replans) {
    if (revised) co_await append_exhausted(runtime, generations);
    co_return finish(revised ? TrajectoryOutcome::replan_exhausted : TrajectoryOutcome::failed);
  }
  std::shared_ptr<ReplanCallback> planner;
  {
    auto slot = co_await runtime.services()->replan_callback->lock();
    planner = *slot;
  }
  if (!planner) co_return finish(TrajectoryOutcome::failed);
  const auto failing =
      failure_summaries(results, generations.current().actions, generations.settings.replan.replan_on_rejected);
  // A named local: g++ 12 destroys a temporary inside a co_await expression
  // twice.
  const auto rolled_back = rolled_back_ids(results);
  co_return co_await ask_for_plans(runtime, generations, *planner, failing, rolled_back);
}

}  // namespace halyn_engine::executor::detail
