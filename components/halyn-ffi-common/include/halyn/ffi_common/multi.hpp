// The pattern runners behind the module's `run_*` functions: JSON texts and
// an agent runner in, a pattern's result record as JSON text out.
//
// Every runner does the same four things in this order: reads its JSON
// arguments in parameter order (the first that does not read ends the call
// with "invalid {role} JSON: {reader's message}", and nothing is built or
// run); builds the run's services with `infra_with_budget` (its own store,
// log and policies, the concurrency gate always on, the budget read from
// `budget_json`); runs the pattern of halyn_multi::patterns with the runner;
// writes the result record. A pattern that fails as a whole gives
// "{pattern} error: {}"; a failed or refused agent never fails a runner, it
// is in the record.
//
// Nothing survives a call: two calls never see each other's state. The
// runners take no cancellation; every admitted agent runs to its end before
// a runner returns. Every text is a `MultiRunnerErrc`, raised in Python as
// RuntimeError.
//
// Thread-safety: any number of runs at once on the runtime; they share only
// what the runner shares.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/error.hpp"
#include "halyn/ffi_common/bridge_error.hpp"
#include "halyn/multi/agent_runner.hpp"
#include "halyn/multi/shared.hpp"

namespace halyn_ffi_common::multi {

enum class MultiRunnerErrc {
  // An argument that does not read: from_json's text, "invalid {role} JSON:
  // {}".
  invalid_json,
  // The mode as given, the reader's message.
  invalid_mode,
  // The pattern's MultiError text.
  swarm_failed,
  pipeline_failed,
  vote_failed,
  supervisor_failed,
  spawn_subtask_failed,
  // The writer's message.
  unwritable,
};

constexpr std::string_view error_format(MultiRunnerErrc e) {
  switch (e) {
    case MultiRunnerErrc::invalid_json: return "{}";
    case MultiRunnerErrc::invalid_mode: return "invalid mode '{}': {}";
    case MultiRunnerErrc::swarm_failed: return "swarm error: {}";
    case MultiRunnerErrc::pipeline_failed: return "pipeline error: {}";
    case MultiRunnerErrc::vote_failed: return "vote error: {}";
    case MultiRunnerErrc::supervisor_failed: return "supervisor error: {}";
    case MultiRunnerErrc::spawn_subtask_failed: return "spawn_subtask error: {}";
    case MultiRunnerErrc::unwritable: return "{}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(MultiRunnerErrc e) {
  switch (e) {
    case MultiRunnerErrc::invalid_json:
    case MultiRunnerErrc::invalid_mode: return halyn_core::FailureClass::invalid_input;
    // A swarm fails only by the commit gate's refusal.
    case MultiRunnerErrc::swarm_failed:
    case MultiRunnerErrc::pipeline_failed:
    case MultiRunnerErrc::vote_failed: return halyn_core::FailureClass::conflict;
    // Its review failed, or its workers' swarm did.
    case MultiRunnerErrc::supervisor_failed:
    // The main agent's run failed.
    case MultiRunnerErrc::spawn_subtask_failed: return halyn_core::FailureClass::internal;
    case MultiRunnerErrc::unwritable: return halyn_core::FailureClass::internal;
  }
  return halyn_core::FailureClass::internal;
}

using MultiRunnerError = halyn_core::Error<MultiRunnerErrc>;

// Every runner text is a RuntimeError.
BridgeError wrap_error(std::type_identity<BridgeErrc>, const MultiRunnerError& e);

// The roles of the runners' JSON arguments, as their messages name them.
inline constexpr std::string_view kAgentsRole = "agents";
inline constexpr std::string_view kSynthesizerRole = "synthesizer";
inline constexpr std::string_view kStagesRole = "stages";
inline constexpr std::string_view kWorkersRole = "workers";
inline constexpr std::string_view kSupervisorRole = "supervisor";
inline constexpr std::string_view kCompetitorsRole = "competitors";
inline constexpr std::string_view kJudgeRole = "judge";
inline constexpr std::string_view kMapperRole = "mapper";
inline constexpr std::string_view kReducerRole = "reducer";
inline constexpr std::string_view kItemsRole = "items";
inline constexpr std::string_view kMainAgentRole = "main agent";
inline constexpr std::string_view kBudgetRole = "budget";

// Fresh services with concurrency gating and, when `budget_json` is given
// (an empty text too), the limits it holds; "invalid budget JSON: {}" when
// it does not read as BudgetLimits.
halyn_core::Result<halyn_multi::SharedInfra, MultiRunnerError> infra_with_budget(
    const std::optional<std::string>& budget_json);

// A swarm of `agents_json` in `mode` ("parallel", "sequential" or "debate",
// read as a JSON string made by putting it between double quotes, so a quote
// or a backslash in it is malformed JSON), with the synthesizer when given:
// the SwarmResult. Arguments read in the order agents, mode, synthesizer,
// budget.
BridgeOutcome<std::string> run_swarm(std::string mode, std::string agents_json, std::string task,
                                     std::shared_ptr<halyn_multi::AgentRunner> runner,
                                     std::optional<std::string> synthesizer_json,
                                     std::optional<std::string> budget_json);

// A pipeline of `stages_json`: the PipelineResult.
BridgeOutcome<std::string> run_pipeline(std::string stages_json, std::string task,
                                        std::shared_ptr<halyn_multi::AgentRunner> runner,
                                        std::optional<std::string> budget_json);

// A vote of `agents_json`, with the synthesizer when given: the VoteResult.
// Arguments read in the order agents, synthesizer, budget.
BridgeOutcome<std::string> run_vote(std::string agents_json, std::string task,
                                    std::shared_ptr<halyn_multi::AgentRunner> runner,
                                    std::optional<std::string> synthesizer_json,
                                    std::optional<std::string> budget_json);

// Workers reviewed by a supervisor for at most `max_rounds` rounds: the
// SupervisorResult. Arguments read in the order workers, supervisor, budget.
BridgeOutcome<std::string> run_supervisor(std::string workers_json, std::string supervisor_json, std::string task,
                                          std::uint32_t max_rounds, std::shared_ptr<halyn_multi::AgentRunner> runner,
                                          std::optional<std::string> budget_json);

// Competitors ranked by a judge: the TournamentResult. Arguments read in the
// order competitors, judge, budget. Once they read, it cannot fail.
BridgeOutcome<std::string> run_tournament(std::string competitors_json, std::string judge_json, std::string task,
                                          std::shared_ptr<halyn_multi::AgentRunner> runner,
                                          std::optional<std::string> budget_json);

// The mapper over every item of `items_json` (a JSON array of strings), five
// at a time, and the reducer over their answers: the MapReduceResult.
// Arguments read in the order mapper, reducer, items, budget. Once they
// read, it cannot fail.
BridgeOutcome<std::string> run_map_reduce(std::string mapper_json, std::string reducer_json, std::string task,
                                          std::string items_json, std::shared_ptr<halyn_multi::AgentRunner> runner,
                                          std::optional<std::string> budget_json);

// The main agent with the "spawn_subtask" tool: the SpawnSubtaskResult.
// Arguments read in the order main agent, budget.
BridgeOutcome<std::string> run_subtask(std::string main_json, std::string task,
                                       std::shared_ptr<halyn_multi::AgentRunner> runner,
                                       std::optional<std::string> budget_json);

}  // namespace halyn_ffi_common::multi
