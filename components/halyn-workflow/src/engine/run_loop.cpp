// The run loop: start checks, one stage at a time with its time-out, the
// merge of what a stage answers, edge choice, compensation after a failure,
// the pause at an approval gate and the resume from it.
#include <chrono>
#include <exception>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "engine/engine_core.hpp"
#include "halyn/core/clock.hpp"
#include "halyn/core/first_of.hpp"
#include "halyn/core/ids.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/text.hpp"

namespace halyn_workflow {

namespace detail {

namespace {

using Clock = halyn_core::MonotonicClock;
namespace log = halyn_core::log;

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(halyn_core::steady_clock_source().now() - start).count();
}

// A run in progress.
struct Run {
  const Workflow* workflow = nullptr;
  std::string run_id;
  std::vector<StageResult> stage_results;
  // Once per successful execution, in completion order.
  std::vector<std::string> completed_stage_ids;
  std::string current;
  JsonMap state;
  double prior_duration_ms = 0;
  std::uint32_t iterations = 0;
};

// "goal" as the workflow has it: its goal, or no such key.
void restore_goal(const Workflow& workflow, JsonMap& state) {
  if (workflow.goal) {
    state.insert_or_assign("goal", Json(*workflow.goal));
  } else {
    state.erase("goal");
  }
}

std::string new_run_id() {
  std::string id = halyn_core::uuid_v4();
  std::erase(id, '-');
  return id;
}

bool blank(std::string_view text) { return halyn_core::trim_whitespace(text).empty(); }

// The stage's step as the run loop runs it: a deliver step with the run's
// collector, any other through the dispatch.
boost::asio::awaitable<StepResult> step_of(StepContext context, const Stage& stage, const JsonMap& state,
                                           std::shared_ptr<DeliverCollector> collector) {
  if (collector) {
    co_return co_await execute_deliver_into(std::move(context), stage.id, std::get<DeliverStep>(stage.step), state,
                                            std::move(collector));
  }
  co_return co_await execute_step(std::move(context), stage.id, stage.step, state);
}

// The stage's step under its time-out. The step runs as a task of its own
// over copies of what it reads and a token of its own (raised with the
// run's); only the wait for its answer races the timer. At the deadline the
// token is raised and the time-out answered at once: the step stops where
// it can and whatever it answers later is dropped with the channel.
boost::asio::awaitable<StepResult> run_stage(const StepContext& context, const Stage& stage, const JsonMap& state,
                                             std::shared_ptr<DeliverCollector> collector) {
  if (!stage.timeout_ms) co_return co_await step_of(context, stage, state, std::move(collector));

  halyn_core::CancelToken token;
  auto link = context.cancel.on_cancel([token] { token.cancel(); });
  struct Owned {
    Stage stage;
    JsonMap state;
  };
  auto owned = std::make_shared<Owned>(Owned{stage, state});
  auto executor = co_await boost::asio::this_coro::executor;
  using Channel =
      boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::exception_ptr, StepResult)>;
  auto done = std::make_shared<Channel>(executor, 1);
  boost::asio::co_spawn(
      executor,
      [step_context = StepContext{context.core, token}, owned, collector]() -> boost::asio::awaitable<StepResult> {
        co_return co_await step_of(step_context, owned->stage, owned->state, collector);
      },
      [done](std::exception_ptr thrown, StepResult result) {
        done->try_send(boost::system::error_code{}, std::move(thrown), std::move(result));
      });

  auto first = co_await halyn_core::first_of(
      done->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable)),
      halyn_core::steady_clock_source().sleep_for(halyn_core::milliseconds_wait(*stage.timeout_ms)));
  if (first.index() == 0) {
    auto& [error, thrown, result] = std::get<0>(first);
    if (!error) {
      if (thrown) std::rethrow_exception(thrown);
      co_return std::move(result);
    }
  }
  token.cancel();
  co_return halyn_core::fail(WorkflowErrc::stage_timeout, stage.id, *stage.timeout_ms);
}

// Undoes the completed stages, last completed first; a stage completed
// twice is undone twice. What an undo answers is dropped.
boost::asio::awaitable<std::vector<CompensationResult>> compensate(const StepContext& context,
                                                                   const Workflow& workflow,
                                                                   const std::vector<std::string>& completed) {
  std::vector<CompensationResult> records;
  for (auto id = completed.rbegin(); id != completed.rend(); ++id) {
    const Stage* stage = workflow.stage(*id);
    if (stage == nullptr || !stage->compensation) continue;
    log::debug(kTarget, "running compensation", {{"stage", Json(*id)}});
    const auto start = halyn_core::steady_clock_source().now();
    halyn_core::Result<void, WorkflowError> outcome;
    if (const auto* proposal = std::get_if<ProposalStep>(&*stage->compensation)) {
      auto ran = co_await execute_proposal(context, proposal->proposal);
      if (!ran) outcome = std::unexpected(std::move(ran.error()));
    } else {
      const auto& ref = std::get<StageRef>(*stage->compensation);
      if (const Stage* target = workflow.stage(ref.stage_id)) {
        const JsonMap empty;
        auto ran = co_await execute_step(context, target->id, target->step, empty);
        if (!ran) outcome = std::unexpected(std::move(ran.error()));
      } else {
        outcome = halyn_core::fail(WorkflowErrc::stage_not_found, ref.stage_id);
      }
    }
    CompensationResult record{.for_stage_id = *id,
                              .status = outcome ? StageStatus::succeeded : StageStatus::failed,
                              .duration_ms = milliseconds_since(start)};
    if (!outcome) {
      record.error = outcome.error().message;
      log::warn(kTarget, "compensation failed", {{"stage", Json(*id)}, {"error", Json(*record.error)}});
    }
    records.push_back(std::move(record));
  }
  co_return records;
}

WorkflowResult run_result(const Workflow& workflow, WorkflowStatus status, Run& run, double duration_ms) {
  WorkflowResult result;
  result.workflow_id = workflow.id;
  result.workflow_name = workflow.name;
  result.status = status;
  result.stages = std::move(run.stage_results);
  result.duration_ms = duration_ms;
  result.timestamp = halyn_core::DateTime::now();
  result.final_state = std::move(run.state);
  return result;
}

WorkflowResult paused_result(const Workflow& workflow, const Stage& gate, const ApprovalStep& approval, Run& run,
                             double duration_ms) {
  PausedWorkflow paused{.run_id = run.run_id,
                        .workflow = workflow,
                        .paused_stage_id = gate.id,
                        .prompt = approval.prompt,
                        .fields = approval.fields,
                        .output_key = approval.output_key,
                        .wf_state = run.state,
                        .stage_results = run.stage_results,
                        .completed_stage_ids = std::move(run.completed_stage_ids),
                        .iterations = run.iterations,
                        .prior_duration_ms = duration_ms};
  WorkflowResult result = run_result(workflow, WorkflowStatus::paused, run, duration_ms);
  paused.created_at = result.timestamp;
  result.paused = std::move(paused);
  return result;
}

// The document's stages by id (the first of an id, as Workflow::stage
// answers) and the edges out of each stage in document order (as
// next_stage walks them), built once per run so that a run of n stages
// does not scan the document n times.
struct DocumentIndex {
  explicit DocumentIndex(const Workflow& workflow) {
    for (const Stage& stage : workflow.stages) stages.try_emplace(stage.id, &stage);
    for (const Edge& edge : workflow.edges) outgoing[edge.from].push_back(&edge);
  }
  const Stage* stage(std::string_view id) const {
    auto found = stages.find(id);
    return found == stages.end() ? nullptr : found->second;
  }
  std::optional<std::string> next_stage(std::string_view current, const JsonMap& state) const {
    auto found = outgoing.find(current);
    if (found == outgoing.end()) return std::nullopt;
    for (const Edge* edge : found->second) {
      if (check_conditions(edge->conditions, state)) return edge->to;
    }
    return std::nullopt;
  }

  std::unordered_map<std::string_view, const Stage*> stages;
  std::unordered_map<std::string_view, std::vector<const Edge*>> outgoing;
};

boost::asio::awaitable<RunResult> drive(StepContext context, Run run) {
  const Workflow& workflow = *run.workflow;
  const DocumentIndex index(workflow);
  const auto start = halyn_core::steady_clock_source().now();
  auto run_duration = [&] { return run.prior_duration_ms + milliseconds_since(start); };
  for (;;) {
    if (run.iterations >= workflow.max_iterations) {
      co_return halyn_core::fail(WorkflowErrc::cycle_limit, workflow.max_iterations);
    }
    ++run.iterations;
    const Stage* stage = index.stage(run.current);
    if (stage == nullptr) co_return halyn_core::fail(WorkflowErrc::stage_not_found, run.current);

    if (const auto* approval = std::get_if<ApprovalStep>(&stage->step)) {
      if (blank(approval->output_key)) {
        co_return halyn_core::fail(WorkflowErrc::stage_failed, stage->id, messages::kGateKeyBlank);
      }
      log::info(kTarget, "workflow paused at approval gate", {{"stage", Json(stage->id)}, {"run_id", Json(run.run_id)}});
      co_return paused_result(workflow, *stage, *approval, run, run_duration());
    }

    // The per-stage events build their fields only when a sink listens: a
    // long chain would otherwise copy every id and name three times a stage
    // for nothing.
    const bool logging = log::enabled();
    if (logging) {
      log::debug(kTarget, "executing stage",
                 {{"stage", Json(stage->id)}, {"name", Json(stage->name)}, {"iteration", Json(run.iterations)}});
    }
    const auto stage_start = halyn_core::steady_clock_source().now();
    std::shared_ptr<DeliverCollector> collector;
    if (std::holds_alternative<DeliverStep>(stage->step)) collector = std::make_shared<DeliverCollector>();
    auto outcome = co_await run_stage(context, *stage, run.state, collector);
    const double duration = milliseconds_since(stage_start);

    if (!outcome) {
      const std::string message = outcome.error().message;
      run.state.insert_or_assign(fmt::format("stage.{}.succeeded", stage->id), Json(false));
      run.state.insert_or_assign(fmt::format("stage.{}.error", stage->id), Json(message));
      StageOutput output = StageOutput::Empty{};
      if (collector) {
        auto sinks = collector->take();
        if (!sinks.empty()) output = StageOutput::Deliver{std::move(sinks)};
      }
      run.stage_results.push_back(StageResult{.stage_id = stage->id,
                                              .stage_name = stage->name,
                                              .status = StageStatus::failed,
                                              .output = std::move(output),
                                              .duration_ms = duration,
                                              .error = message});
      log::warn(kTarget, "stage failed, running compensation", {{"stage", Json(stage->id)}, {"error", Json(message)}});
      auto compensations = co_await compensate(context, workflow, run.completed_stage_ids);
      WorkflowStatus status = WorkflowStatus::failed;
      if (!compensations.empty()) {
        const bool all = std::ranges::all_of(compensations, [](const auto& c) { return c.status == StageStatus::succeeded; });
        status = all ? WorkflowStatus::compensated : WorkflowStatus::partially_compensated;
      }
      WorkflowResult result = run_result(workflow, status, run, run_duration());
      result.compensations = std::move(compensations);
      co_return result;
    }

    outcome->updates.apply_to(run.state);
    if (workflow.goal) run.state.insert_or_assign("goal", Json(*workflow.goal));
    run.state.insert_or_assign(fmt::format("stage.{}.succeeded", stage->id), Json(true));
    run.state.insert_or_assign(fmt::format("stage.{}.answer", stage->id), Json(std::move(outcome->answer)));
    run.stage_results.push_back(StageResult{.stage_id = stage->id,
                                            .stage_name = stage->name,
                                            .status = StageStatus::succeeded,
                                            .output = std::move(outcome->output),
                                            .duration_ms = duration});
    run.completed_stage_ids.push_back(stage->id);
    if (logging) log::info(kTarget, "stage succeeded", {{"stage", Json(stage->id)}, {"duration_ms", Json(duration)}});

    auto next = index.next_stage(stage->id, run.state);
    if (!next) {
      log::info(kTarget, "workflow completed",
                {{"workflow", Json(workflow.name)}, {"stages_executed", Json(run.stage_results.size())}});
      const double total = run_duration();
      co_return completed_result(workflow, std::move(run.stage_results), std::move(run.state), total);
    }
    if (logging) log::debug(kTarget, "taking edge", {{"from", Json(stage->id)}, {"to", Json(*next)}});
    run.current = std::move(*next);
  }
}

}  // namespace

boost::asio::awaitable<RunResult> run_inner(StepContext context, const Workflow& workflow, JsonMap state) {
  if (workflow.stage(workflow.start) == nullptr) co_return halyn_core::fail(WorkflowErrc::no_start_stage);
  for (const Stage& stage : workflow.stages) {
    if (exceeds_nesting(stage.step, kNestingLimit)) {
      co_return halyn_core::fail(WorkflowErrc::stage_failed, stage.id,
                                 fmt::format(fmt::runtime(messages::kNestingTooDeep), kNestingLimit));
    }
  }
  restore_goal(workflow, state);
  // The run is a named local so that it lives in this frame, not in the
  // co_await expression, for the whole wait.
  Run run{.workflow = &workflow, .run_id = new_run_id(), .current = workflow.start, .state = std::move(state)};
  co_return co_await drive(std::move(context), std::move(run));
}

// The resume's checks and merge, before the loop goes on.
boost::asio::awaitable<RunResult> resume_run(StepContext context, PausedWorkflow paused, JsonMap response) {
  const Workflow& workflow = paused.workflow;
  const Stage* gate = workflow.stage(paused.paused_stage_id);
  if (gate == nullptr) {
    co_return halyn_core::fail(WorkflowErrc::invalid_resume,
                               fmt::format(fmt::runtime(messages::kPausedStageMissing), paused.paused_stage_id));
  }
  const auto* approval = std::get_if<ApprovalStep>(&gate->step);
  if (approval == nullptr) {
    co_return halyn_core::fail(WorkflowErrc::invalid_resume, fmt::format(fmt::runtime(messages::kNotAGate), gate->id));
  }
  if (blank(approval->output_key)) {
    co_return halyn_core::fail(WorkflowErrc::invalid_resume,
                               fmt::format(fmt::runtime(messages::kResumedKeyBlank), gate->id));
  }
  if (approval->output_key == "goal") {
    co_return halyn_core::fail(WorkflowErrc::invalid_resume, messages::kGoalReserved);
  }
  HALYN_CO_TRY(validate_approval_input(approval->fields, response));

  Run run{.workflow = &workflow,
          .run_id = std::move(paused.run_id),
          .stage_results = std::move(paused.stage_results),
          .completed_stage_ids = std::move(paused.completed_stage_ids),
          .state = std::move(paused.wf_state),
          .prior_duration_ms = paused.prior_duration_ms,
          .iterations = paused.iterations};
  restore_goal(workflow, run.state);
  // A JSON object keeps its keys in ascending byte order.
  Json object = Json::object();
  for (auto& [key, value] : response) object[key] = std::move(value);
  for (const auto& [key, value] : object.items()) {
    run.state.insert_or_assign(fmt::format("{}.{}", approval->output_key, key), value);
  }
  run.state.insert_or_assign(approval->output_key, object);
  run.state.insert_or_assign(fmt::format("stage.{}.succeeded", gate->id), Json(true));
  run.state.insert_or_assign(fmt::format("stage.{}.answer", gate->id), Json(halyn_core::json::write(object)));
  run.stage_results.push_back(StageResult{.stage_id = gate->id,
                                          .stage_name = gate->name,
                                          .status = StageStatus::succeeded,
                                          .output = StageOutput::Approval{object},
                                          .duration_ms = 0});
  run.completed_stage_ids.push_back(gate->id);
  log::info(kTarget, "approval resumed", {{"stage", Json(gate->id)}, {"run_id", Json(run.run_id)}});

  auto next = next_stage(workflow, gate->id, run.state);
  if (!next) {
    log::info(kTarget, "workflow completed (terminal approval gate)", {{"workflow", Json(workflow.name)}});
    co_return completed_result(workflow, std::move(run.stage_results), std::move(run.state), run.prior_duration_ms);
  }
  run.current = std::move(*next);
  co_return co_await drive(std::move(context), std::move(run));
}

}  // namespace detail

WorkflowEngine::WorkflowEngine(WorkflowEngineOptions options)
    : core_(std::make_shared<const detail::EngineCore>(detail::EngineCore{std::move(options)})) {}

boost::asio::awaitable<halyn_core::Result<WorkflowResult, WorkflowError>> WorkflowEngine::run_with_state(
    const Workflow& workflow, halyn_core::json::JsonMap state) const {
  detail::StepContext context{core_, {}};
  co_return co_await detail::run_inner(std::move(context), workflow, std::move(state));
}

boost::asio::awaitable<halyn_core::Result<WorkflowResult, WorkflowError>> WorkflowEngine::resume(
    PausedWorkflow paused, halyn_core::json::JsonMap response) const {
  // The paused record owns the workflow the resumed run borrows.
  detail::StepContext context{core_, {}};
  co_return co_await detail::resume_run(std::move(context), std::move(paused), std::move(response));
}

}  // namespace halyn_workflow
