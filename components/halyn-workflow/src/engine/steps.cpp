// The step dispatch, the proposal and sub-workflow steps, and the pieces
// every step shares.
#include <string>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "engine/engine_core.hpp"
#include "halyn/ir/state_mutation.hpp"

namespace halyn_workflow::detail {

boost::asio::awaitable<halyn_engine::executor::Runtime> EngineCore::make_runtime() const {
  auto runtime = options.infra.make_runtime();
  if (!options.tool_executor) co_return runtime;
  runtime = std::move(runtime).with_executor(options.tool_executor);
  for (const std::string& name : options.tool_names) co_await runtime.register_tool(name);
  co_return runtime;
}

void StateUpdates::apply_to(JsonMap& state) const {
  for (const auto& [key, value] : changes_) {
    if (value) {
      state.insert_or_assign(key, *value);
    } else {
      state.erase(key);
    }
  }
}

void StateUpdates::merge(const StateUpdates& later) {
  for (const auto& [key, value] : later.changes_) changes_.insert_or_assign(key, value);
}

void DeliverCollector::push(DeliverSinkResult result) {
  std::lock_guard lock(mutex_);
  results_.push_back(std::move(result));
}

std::vector<DeliverSinkResult> DeliverCollector::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(results_, {});
}

void DeliverCollector::put_back(std::vector<DeliverSinkResult> results) {
  std::lock_guard lock(mutex_);
  results_ = std::move(results);
}

std::string proposal_answer(const halyn_ir::ProposalResult& result) {
  if (result.results.empty() || !result.results.back().output) return "";
  return halyn_core::json::write(*result.results.back().output);
}

StateUpdates proposal_updates(const halyn_ir::ProposalResult& result) {
  StateUpdates updates;
  for (const halyn_ir::ActionResult& action : result.results) {
    for (const auto& [key, value] : action.state_changes) {
      auto mutation = halyn_ir::StateMutation::decode(value);
      if (!mutation) {
        updates.set(key, value);
      } else if (auto* set = std::get_if<halyn_ir::SetMutation>(&*mutation)) {
        updates.set(key, std::move(set->value));
      } else {
        updates.remove(key);
      }
    }
  }
  return updates;
}

boost::asio::awaitable<halyn_core::Result<halyn_ir::ProposalResult, WorkflowError>> execute_proposal(
    StepContext context, const halyn_ir::ActionProposal& proposal) {
  auto runtime = co_await context.core->make_runtime();
  halyn_engine::executor::ExecuteOptions options;
  options.cancel = context.cancel;
  auto result = co_await runtime.execute_with_optional_session(proposal, std::move(options));
  if (!result.all_succeeded()) {
    std::vector<std::string> errors;
    for (const auto& action : result.results) {
      if (action.error) errors.push_back(*action.error);
    }
    co_return halyn_core::fail(WorkflowErrc::stage_failed, "proposal", fmt::format("{}", fmt::join(errors, "; ")));
  }
  co_return result;
}

namespace {

boost::asio::awaitable<StepResult> execute_proposal_step(StepContext context, const ProposalStep& step) {
  auto result = co_await execute_proposal(std::move(context), step.proposal);
  if (!result) co_return std::unexpected(std::move(result.error()));
  StepOutcome outcome;
  outcome.answer = proposal_answer(*result);
  outcome.updates = proposal_updates(*result);
  outcome.output = StageOutput::Proposal{std::move(*result)};
  co_return outcome;
}

boost::asio::awaitable<StepResult> execute_sub_workflow(StepContext context, const SubWorkflowStep& step) {
  const Workflow& workflow = *step.workflow;
  JsonMap empty;
  auto run = co_await run_inner(std::move(context), workflow, std::move(empty));
  if (!run) co_return std::unexpected(std::move(run.error()));
  if (run->status == WorkflowStatus::paused) {
    co_return halyn_core::fail(WorkflowErrc::approval_in_sub_workflow, workflow.id);
  }
  if (run->status != WorkflowStatus::completed) {
    co_return halyn_core::fail(WorkflowErrc::stage_failed, "sub_workflow", messages::kSubWorkflowFailed);
  }
  StepOutcome outcome;
  if (!run->stages.empty()) outcome.answer = summary_text(run->stages.back().output);
  outcome.output = StageOutput::SubWorkflow{std::move(*run)};
  co_return outcome;
}

}  // namespace

boost::asio::awaitable<StepResult> execute_step(StepContext context, std::string stage_id, const StageStep& step,
                                                const JsonMap& state) {
  if (const auto* proposal = std::get_if<ProposalStep>(&step)) {
    co_return co_await execute_proposal_step(std::move(context), *proposal);
  }
  if (const auto* sub = std::get_if<SubWorkflowStep>(&step)) {
    co_return co_await execute_sub_workflow(std::move(context), *sub);
  }
  if (std::holds_alternative<ApprovalStep>(step)) {
    co_return halyn_core::fail(WorkflowErrc::stage_failed, "approval",
                               messages::kApprovalAsStep);
  }
  if (const auto* loop = std::get_if<LoopUntilStep>(&step)) {
    co_return co_await execute_loop_until(std::move(context), stage_id, *loop, state);
  }
  if (const auto* each = std::get_if<ForEachStep>(&step)) {
    co_return co_await execute_for_each(std::move(context), stage_id, *each, state);
  }
  if (const auto* deliver = std::get_if<DeliverStep>(&step)) {
    auto collector = std::make_shared<DeliverCollector>();
    co_return co_await execute_deliver_into(std::move(context), stage_id, *deliver, state, std::move(collector));
  }
  if (const auto* dedup = std::get_if<DedupStep>(&step)) {
    co_return co_await execute_dedup(std::move(context), stage_id, *dedup, state);
  }
  auto outcome = co_await execute_pattern(std::move(context), std::get<PatternStep>(step), state);
  if (!outcome) co_return outcome;
  if (const auto* review = std::get_if<StageOutput::Review>(&outcome->output)) {
    outcome->updates.set(fmt::format("stage.{}.review_passed", stage_id), Json(review->passed));
    outcome->updates.set(fmt::format("stage.{}.review_blockers", stage_id), Json(review->blocker_count));
    outcome->updates.set(fmt::format("stage.{}.review_inconclusive", stage_id), Json(review->inconclusive));
  }
  co_return outcome;
}

}  // namespace halyn_workflow::detail
