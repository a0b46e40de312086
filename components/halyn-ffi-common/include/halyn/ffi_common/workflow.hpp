// The workflow bridges behind the module's workflow functions: the static
// check, the listing of paused runs and the automation recipe (synchronous,
// touching no engine), and the run, chain and resume of workflows over an
// agent runner (awaitable).
//
// Every run builds one engine over a fresh `SharedInfra::make()` with the
// given runner and the default dedup directory; a chain runs all its
// members on that one engine, after checking every member statically. A
// run's result is written in its record's field order; the chain's result
// is assembled as a JSON value, so every object in it has its keys in
// ascending order. Nothing is written to disk here except the directory
// `list_paused_workflows` creates; a paused run's checkpoint is in its
// result, for the caller to keep.
//
// Every text is a `WorkflowBridgeErrc`, raised in Python as RuntimeError;
// an initial state that does not read is the caller's ValueError.
//
// Thread-safety: stateless; any number of calls at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/error.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/ffi_common/bridge_error.hpp"
#include "halyn/multi/agent_runner.hpp"
#include "halyn/workflow/verify.hpp"

namespace halyn_ffi_common::workflow {

enum class WorkflowBridgeErrc {
  // The reader's message.
  invalid_workflow_json,
  // The engine's error text.
  workflow_failed,
  invalid_workflows_json,
  // The engine's refusal of the chain, its text as it is.
  chain_refused,
  invalid_paused_json,
  invalid_input_json,
  resume_failed,
  invalid_spec_json,
  // A file operation's text alone.
  storage,
  // The writer's message.
  unwritable,
};

constexpr std::string_view error_format(WorkflowBridgeErrc e) {
  switch (e) {
    case WorkflowBridgeErrc::invalid_workflow_json: return "invalid workflow JSON: {}";
    case WorkflowBridgeErrc::workflow_failed: return "workflow error: {}";
    case WorkflowBridgeErrc::invalid_workflows_json: return "invalid workflows JSON (expected an array): {}";
    case WorkflowBridgeErrc::chain_refused: return "{}";
    case WorkflowBridgeErrc::invalid_paused_json: return "invalid paused checkpoint JSON: {}";
    case WorkflowBridgeErrc::invalid_input_json: return "invalid approval input JSON: {}";
    case WorkflowBridgeErrc::resume_failed: return "workflow resume error: {}";
    case WorkflowBridgeErrc::invalid_spec_json: return "invalid automation spec JSON: {}";
    case WorkflowBridgeErrc::storage:
    case WorkflowBridgeErrc::unwritable: return "{}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(WorkflowBridgeErrc e) {
  switch (e) {
    case WorkflowBridgeErrc::invalid_workflow_json:
    case WorkflowBridgeErrc::invalid_workflows_json:
    case WorkflowBridgeErrc::chain_refused:
    case WorkflowBridgeErrc::invalid_paused_json:
    case WorkflowBridgeErrc::invalid_input_json:
    case WorkflowBridgeErrc::invalid_spec_json: return halyn_core::FailureClass::invalid_input;
    case WorkflowBridgeErrc::workflow_failed:
    case WorkflowBridgeErrc::resume_failed:
    case WorkflowBridgeErrc::storage:
    case WorkflowBridgeErrc::unwritable: return halyn_core::FailureClass::internal;
  }
  return halyn_core::FailureClass::internal;
}

using WorkflowBridgeError = halyn_core::Error<WorkflowBridgeErrc>;

// Every bridge text is a RuntimeError.
BridgeError wrap_error(std::type_identity<BridgeErrc>, const WorkflowBridgeError& e);

// {"has_cycles", "issues" (one-line texts), "reachable_stages", "semantic",
// "unreachable_stages", "valid"}. An invalid workflow is a report, not an
// error.
BridgeResult<std::string> verify_workflow(std::string_view workflow_json);

// Creates `runs_dir` and its parents (0777 less the umask), then the
// summaries of its readable checkpoints as a JSON array.
BridgeResult<std::string> list_paused_workflows(std::string_view runs_dir);

// The recipe's workflow as JSON.
BridgeResult<std::string> build_automation_workflow(std::string_view spec_json);

using InitialState = BridgeResult<std::optional<halyn_core::json::JsonMap>>;

// The WorkflowResult; fails first with the initial state's own error.
BridgeOutcome<std::string> run_workflow(std::string workflow_json, std::shared_ptr<halyn_multi::AgentRunner> runner,
                                        InitialState initial_state);

// {"results", "status", and "paused_at_index" or "failed_at_index" with
// "error"}: WorkflowEngine::run_chain, whose refusals (no member, a member
// that fails the static check) keep their texts.
BridgeOutcome<std::string> chain_workflows(std::string workflows_json,
                                           std::shared_ptr<halyn_multi::AgentRunner> runner,
                                           InitialState initial_state);

// The WorkflowResult of the run continued from `paused_json` with the
// approval answer `input_json`.
BridgeOutcome<std::string> resume_workflow(std::string paused_json, std::string input_json,
                                           std::shared_ptr<halyn_multi::AgentRunner> runner);

}  // namespace halyn_ffi_common::workflow
