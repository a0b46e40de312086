#include "halyn/ffi_common/workflow.hpp"

#include <utility>

#include "halyn/core/file_system.hpp"
#include "halyn/workflow/checkpoint.hpp"
#include "halyn/workflow/engine.hpp"
#include "halyn/workflow/recipe.hpp"

namespace halyn_ffi_common::workflow {

namespace {

namespace json = halyn_core::json;
using halyn_core::json::Json;
using halyn_core::json::JsonMap;
using Errc = WorkflowBridgeErrc;

halyn_workflow::WorkflowEngine engine_over(std::shared_ptr<halyn_multi::AgentRunner> runner) {
  return halyn_workflow::WorkflowEngine(
      halyn_workflow::WorkflowEngineOptions{.infra = halyn_multi::SharedInfra::make(), .agent_runner = std::move(runner)});
}

BridgeResult<std::string> written(const halyn_workflow::WorkflowResult& result) {
  auto text = halyn_workflow::write_json(result);
  if (!text) return std::unexpected(BridgeError(halyn_core::make_error(Errc::unwritable, text.error().message)));
  return std::move(*text);
}

// The chain's JSON object, so every object in it has its keys in ascending
// order. run_chain checked every member's result as it ended, so they are
// written without the check.
BridgeResult<std::string> written(const halyn_workflow::WorkflowChainResult& chain) {
  Json results = Json::array();
  for (const auto& result : chain.results) results.push_back(json::to_value(result));
  Json object = Json::object();
  if (chain.error) object["error"] = *chain.error;
  if (chain.failed_at_index) object["failed_at_index"] = *chain.failed_at_index;
  if (chain.paused_at_index) object["paused_at_index"] = *chain.paused_at_index;
  object["results"] = std::move(results);
  object["status"] = json::to_value(chain.status);
  return json::write(object);
}

}  // namespace

BridgeError wrap_error(std::type_identity<BridgeErrc>, const WorkflowBridgeError& e) {
  BridgeError error(BridgeErrc::runtime_error, e.message);
  error.keep_cause(e);
  return error;
}

BridgeResult<std::string> verify_workflow(std::string_view workflow_json) {
  auto workflow = json::read<halyn_workflow::Workflow>(workflow_json);
  if (!workflow) return std::unexpected(BridgeError(halyn_core::make_error(Errc::invalid_workflow_json, workflow.error().message)));
  const auto result = halyn_workflow::verify_workflow(*workflow);
  Json issues = Json::array();
  for (const auto& issue : result.issues) issues.push_back(issue.to_string());
  Json report = Json::object();
  report["has_cycles"] = result.has_cycles;
  report["issues"] = std::move(issues);
  report["reachable_stages"] = result.reachable_stages;
  report["semantic"] = halyn_workflow::semantic_issues(*workflow);
  report["unreachable_stages"] = result.unreachable_stages;
  report["valid"] = result.valid;
  return json::write(report);
}

BridgeResult<std::string> list_paused_workflows(std::string_view runs_dir) {
  auto& fs = halyn_core::default_file_system();
  const std::filesystem::path directory(runs_dir);
  if (auto made = halyn_core::create_directories(fs, directory, 0777); !made) {
    return std::unexpected(BridgeError(halyn_core::make_error(Errc::storage, made.error().message)));
  }
  auto summaries = halyn_workflow::CheckpointStore(fs, directory).list_summaries();
  if (!summaries) return std::unexpected(BridgeError(halyn_core::make_error(Errc::storage, summaries.error().message)));
  return json::write(*summaries);
}

BridgeResult<std::string> build_automation_workflow(std::string_view spec_json) {
  auto spec = json::read<halyn_workflow::AutomationSpec>(spec_json);
  if (!spec) return std::unexpected(BridgeError(halyn_core::make_error(Errc::invalid_spec_json, spec.error().message)));
  return json::write(spec->build());
}

BridgeOutcome<std::string> run_workflow(std::string workflow_json, std::shared_ptr<halyn_multi::AgentRunner> runner,
                                        InitialState initial_state) {
  HALYN_CO_TRY(initial_state);
  auto workflow = json::read<halyn_workflow::Workflow>(workflow_json);
  if (!workflow) {
    co_return std::unexpected(BridgeError(halyn_core::make_error(Errc::invalid_workflow_json, workflow.error().message)));
  }
  const auto engine = engine_over(std::move(runner));
  auto result = co_await engine.run_with_state(*workflow, initial_state->value_or(JsonMap{}));
  if (!result) co_return std::unexpected(BridgeError(halyn_core::make_error(Errc::workflow_failed, result.error().message)));
  co_return written(*result);
}

BridgeOutcome<std::string> chain_workflows(std::string workflows_json,
                                           std::shared_ptr<halyn_multi::AgentRunner> runner,
                                           InitialState initial_state) {
  HALYN_CO_TRY(initial_state);
  auto members = json::read<std::vector<halyn_workflow::Workflow>>(workflows_json);
  if (!members) {
    co_return std::unexpected(BridgeError(halyn_core::make_error(Errc::invalid_workflows_json, members.error().message)));
  }
  auto chain = co_await engine_over(std::move(runner)).run_chain(*members, initial_state->value_or(JsonMap{}));
  if (!chain) {
    if (chain.error().kind == halyn_workflow::WorkflowErrc::chain_member_unwritable) {
      co_return std::unexpected(BridgeError(halyn_core::make_error(Errc::unwritable, chain.error().message)));
    }
    co_return std::unexpected(
        BridgeError(halyn_core::make_error(Errc::chain_refused, chain.error().message).keep_cause(chain.error())));
  }
  co_return written(*chain);
}

BridgeOutcome<std::string> resume_workflow(std::string paused_json, std::string input_json,
                                           std::shared_ptr<halyn_multi::AgentRunner> runner) {
  auto paused = json::read<halyn_workflow::PausedWorkflow>(paused_json);
  if (!paused) {
    co_return std::unexpected(BridgeError(halyn_core::make_error(Errc::invalid_paused_json, paused.error().message)));
  }
  auto input = json::read<JsonMap>(input_json);
  if (!input) co_return std::unexpected(BridgeError(halyn_core::make_error(Errc::invalid_input_json, input.error().message)));
  const auto engine = engine_over(std::move(runner));
  auto result = co_await engine.resume(std::move(*paused), std::move(*input));
  if (!result) co_return std::unexpected(BridgeError(halyn_core::make_error(Errc::resume_failed, result.error().message)));
  co_return written(*result);
}

}  // namespace halyn_ffi_common::workflow
