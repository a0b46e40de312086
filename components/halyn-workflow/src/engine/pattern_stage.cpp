// The pattern step: one multi-agent pattern over the engine's shared
// services, its roles taken from the agents' positions and its settings
// from "config", its result turned into the stage's output.
//
// The agent-count checks and every setting are read before the pattern
// runs, so a refused step starts no agent. The step's token reaches every
// pattern that takes one; the delegator and the review, which run their one
// agent in this task, end when the stage's time-out abandons the task.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/engine_core.hpp"
#include "halyn/core/text.hpp"
#include "halyn/multi/patterns/adversarial_review.hpp"
#include "halyn/multi/patterns/delegator.hpp"
#include "halyn/multi/patterns/fleet.hpp"
#include "halyn/multi/patterns/map_reduce.hpp"
#include "halyn/multi/patterns/pipeline.hpp"
#include "halyn/multi/patterns/supervisor.hpp"
#include "halyn/multi/patterns/swarm.hpp"
#include "halyn/multi/patterns/tournament.hpp"
#include "halyn/multi/patterns/vote.hpp"
#include "halyn/workflow/pattern_step.hpp"

namespace halyn_workflow::detail {

namespace patterns = halyn_multi::patterns;
using halyn_multi::AgentOutput;
using halyn_multi::AgentSpec;

namespace {

constexpr std::string_view kGoalPrefix = "Overall goal: {}\n\nCurrent step: {}";
constexpr std::string_view kFleetAnswer = "{} succeeded, {} failed";
constexpr std::string_view kNoWork = "FAIL (no work to review — missing or empty review_key)";
constexpr std::string_view kInconclusive = "INCONCLUSIVE (reviewer output unparseable; not verified)";
constexpr std::string_view kPassed = "PASS ({} finding(s))";
constexpr std::string_view kFailed = "FAIL ({} blocker(s))";
constexpr std::uint32_t kDefaultRounds = 3;
constexpr std::uint64_t kDefaultMapConcurrency = 5;

StepResult refused(std::string_view kind, std::string_view why) {
  return halyn_core::fail(WorkflowErrc::stage_failed, kind, why);
}

// An agent at `index` when it is in range, else the last; and the others.
std::pair<AgentSpec, std::vector<AgentSpec>> split_at(const std::vector<AgentSpec>& agents, std::uint64_t index) {
  const AgentSpec& chosen = index < agents.size() ? agents[index] : agents.back();
  std::vector<AgentSpec> rest;
  for (std::size_t i = 0; i < agents.size(); ++i) {
    if (i != index) rest.push_back(agents[i]);
  }
  return {chosen, std::move(rest)};
}

std::uint64_t last_index(const std::vector<AgentSpec>& agents) { return agents.empty() ? 0 : agents.size() - 1; }

StepOutcome pattern_outcome(std::vector<AgentOutput> outputs, std::string final_answer) {
  StepOutcome outcome;
  outcome.answer = final_answer;
  outcome.output = StageOutput::Pattern{std::move(outputs), std::move(final_answer)};
  return outcome;
}

StepOutcome review_outcome(StageOutput::Review review, std::string answer) {
  StepOutcome outcome;
  outcome.answer = std::move(answer);
  outcome.output = std::move(review);
  return outcome;
}

std::string task_text(const PatternStep& step, const JsonMap& state) {
  auto goal = state.find("goal");
  if (goal == state.end() || !goal->second.is_string()) return step.task;
  const std::string& text = goal->second.get_ref<const std::string&>();
  if (halyn_core::trim_whitespace(text).empty()) return step.task;
  return fmt::format(fmt::runtime(kGoalPrefix), text, step.task);
}

// The text the review reads: the state value under "review_key", a string
// as stored and anything else as its compact JSON; "" without one.
std::string work_text(const PatternStep& step, const JsonMap& state) {
  auto key = string_setting(step.config, "review_key");
  if (!key) return "";
  auto found = state.find(*key);
  return found == state.end() ? "" : render_item(found->second);
}

boost::asio::awaitable<StepResult> run_review(StepContext context, const PatternStep& step, const JsonMap& state) {
  if (step.agents.empty()) co_return refused("adversarial_review", messages::kReviewerMissing);
  std::string work = work_text(step, state);
  if (halyn_core::trim_whitespace(work).empty()) {
    StageOutput::Review nothing{.passed = false, .blocker_count = 1};
    nothing.reviewer = AgentOutput{.name = "reviewer", .answer = std::string(kNoWork)};
    co_return review_outcome(std::move(nothing), std::string(kNoWork));
  }
  const WorkflowEngineOptions& options = context.core->options;
  const patterns::AdversarialReview review{step.agents.front(),
                                           string_list_setting(step.config, "criteria").value_or(std::vector<std::string>{}), true};
  auto result = co_await review.run(std::move(work), options.agent_runner, options.infra);
  if (!result) co_return std::unexpected(WorkflowError(result.error()));
  std::string answer = result->inconclusive ? std::string(kInconclusive)
                       : result->passed     ? fmt::format(fmt::runtime(kPassed), result->findings.size())
                                            : fmt::format(fmt::runtime(kFailed), result->blocker_count);
  co_return review_outcome(StageOutput::Review{result->passed, result->blocker_count, std::move(result->findings),
                                               std::move(result->reviewer), result->inconclusive},
                           std::move(answer));
}

}  // namespace

std::optional<AgentSpec> extract_synthesizer(const Json& config, const std::vector<AgentSpec>& agents) {
  auto index = integer_setting(config, "synthesizer_index");
  if (!index || *index >= agents.size()) return std::nullopt;
  return agents[*index];
}

std::pair<AgentSpec, std::vector<AgentSpec>> split_supervisor_workers(const std::vector<AgentSpec>& agents,
                                                                      const Json& config) {
  return split_at(agents, integer_setting(config, "supervisor_index").value_or(last_index(agents)));
}

std::pair<AgentSpec, patterns::Specialists> split_delegator(const std::vector<AgentSpec>& agents) {
  if (agents.empty()) return {AgentSpec::make("main", ""), {}};
  patterns::Specialists specialists;
  for (std::size_t i = 1; i < agents.size(); ++i) specialists.insert_or_assign(agents[i].name, agents[i]);
  return {agents.front(), std::move(specialists)};
}

boost::asio::awaitable<StepResult> execute_pattern(StepContext context, const PatternStep& step,
                                                   const JsonMap& state) {
  using Kind = PatternKind;
  if (step.pattern == Kind::adversarial_review) co_return co_await run_review(std::move(context), step, state);
  // Each pattern below takes the task once, so it is moved, not copied.
  std::string task = task_text(step, state);
  const WorkflowEngineOptions& options = context.core->options;
  const auto& runner = options.agent_runner;
  const halyn_multi::SharedInfra& infra = options.infra;
  const patterns::PatternCancel cancel = context.cancel;
  const Json& config = step.config;

  switch (step.pattern) {
    case Kind::swarm_parallel:
    case Kind::swarm_sequential:
    case Kind::swarm_debate: {
      const auto mode = step.pattern == Kind::swarm_parallel     ? patterns::SwarmMode::parallel
                        : step.pattern == Kind::swarm_sequential ? patterns::SwarmMode::sequential
                                                                 : patterns::SwarmMode::debate;
      patterns::Swarm swarm = patterns::Swarm::make(step.agents, mode);
      if (mode == patterns::SwarmMode::parallel) {
        if (auto synthesizer = extract_synthesizer(config, step.agents)) {
          swarm = std::move(swarm).with_synthesizer(std::move(*synthesizer));
        }
      }
      auto result = co_await swarm.run(std::move(task), runner, infra, cancel);
      if (!result) co_return std::unexpected(WorkflowError(result.error()));
      co_return pattern_outcome(std::move(result->outputs), std::move(result->final_summary));
    }
    case Kind::pipeline: {
      auto result = co_await patterns::Pipeline::run_over(step.agents, std::move(task), runner, infra, cancel);
      if (!result) co_return std::unexpected(WorkflowError(result.error()));
      co_return pattern_outcome(std::move(result->stages), std::move(result->final_answer));
    }
    case Kind::supervisor: {
      if (step.agents.empty()) co_return refused("supervisor", messages::kSupervisorMissing);
      auto [lead, workers] = split_supervisor_workers(step.agents, config);
      const patterns::Supervisor supervisor{std::move(workers), std::move(lead),
                                            max_rounds_setting(config).value_or(kDefaultRounds)};
      auto result = co_await supervisor.run(std::move(task), runner, infra, cancel);
      if (!result) co_return std::unexpected(WorkflowError(result.error()));
      std::vector<AgentOutput> outputs;
      for (auto& round : result->rounds) {
        for (AgentOutput& output : round) outputs.push_back(std::move(output));
      }
      co_return pattern_outcome(std::move(outputs), std::move(result->final_answer));
    }
    case Kind::delegator: {
      auto [coordinator, specialists] = split_delegator(step.agents);
      const patterns::Delegator delegator{std::move(coordinator), std::move(specialists)};
      auto result = co_await delegator.run(std::move(task), runner, infra);
      if (!result) co_return std::unexpected(WorkflowError(result.error()));
      AgentOutput summary{.name = "delegator",
                          .answer = result->final_answer,
                          .tool_calls = static_cast<std::uint32_t>(result->delegations.size())};
      co_return pattern_outcome({std::move(summary)}, std::move(result->final_answer));
    }
    case Kind::map_reduce: {
      if (step.agents.size() < 2) co_return refused("map_reduce", messages::kMapReduceAgents);
      const patterns::MapReduce map_reduce{step.agents[0], step.agents[1],
                                           integer_setting(config, "max_concurrent").value_or(kDefaultMapConcurrency)};
      auto result = co_await map_reduce.run(std::move(task), string_list_setting(config, "items").value_or(std::vector<std::string>{}), runner, infra,
                                            cancel);
      co_return pattern_outcome(std::move(result.map_outputs), std::move(result.reduced_answer));
    }
    case Kind::vote: {
      patterns::Vote vote{step.agents, std::nullopt};
      if (auto synthesizer = extract_synthesizer(config, step.agents)) {
        vote = std::move(vote).with_synthesizer(std::move(*synthesizer));
      }
      auto result = co_await vote.run(std::move(task), runner, infra, cancel);
      if (!result) co_return std::unexpected(WorkflowError(result.error()));
      co_return pattern_outcome(std::move(result->votes), std::move(result->winner));
    }
    case Kind::fleet: {
      const patterns::Fleet fleet{step.agents, integer_setting(config, "timeout_secs")};
      auto result = co_await fleet.run(runner, infra, cancel);
      std::string answer = fmt::format(fmt::runtime(kFleetAnswer), result.succeeded, result.failed);
      co_return pattern_outcome(std::move(result.outputs), std::move(answer));
    }
    case Kind::tournament: {
      if (step.agents.size() < 3) co_return refused("tournament", messages::kTournamentAgents);
      auto [judge, competitors] =
          split_at(step.agents, integer_setting(config, "judge_index").value_or(last_index(step.agents)));
      const patterns::Tournament tournament{std::move(competitors), std::move(judge)};
      auto result = co_await tournament.run(std::move(task), runner, infra, cancel);
      co_return pattern_outcome(std::move(result.candidates), std::move(result.winner_answer));
    }
    case Kind::adversarial_review: break;
  }
  co_return refused("pattern", "unknown pattern kind");
}

}  // namespace halyn_workflow::detail
