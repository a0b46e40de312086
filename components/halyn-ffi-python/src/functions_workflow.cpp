// The workflow functions. Running, chaining and resuming take the
// registered agent callable (before any argument is looked at) and run with
// the interpreter lock released; the initial state is read with the lock
// held (ValueError). Checking, listing paused runs and building a recipe's
// workflow are quick and run with the lock held. Every other failure is a
// RuntimeError with the bridge's text.
#include <optional>
#include <string>

#include "bindings.hpp"
#include "halyn/ffi_common/json_argument.hpp"
#include "halyn/ffi_common/workflow.hpp"
#include "machinery/docs.hpp"
#include "machinery/py_agent_runner.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

namespace workflow_bridges = halyn_ffi_common::workflow;

const auto kRunWorkflow = function(lock_released_by_body, "run_workflow", arg<std::string>("workflow_json"),
                                   opt<std::string>("initial_state_json"));
const auto kWorkflowChain = function(lock_released_by_body, "workflow_chain", arg<std::string>("workflows_json"),
                                     opt<std::string>("initial_state_json"));
const auto kResumeWorkflow =
    function(lock_released_by_body, "resume_workflow", arg<std::string>("paused_json"), arg<std::string>("input_json"));
const auto kListPausedWorkflows = function(lock_held, "list_paused_workflows", arg<std::string>("runs_dir"));
const auto kVerifyWorkflow = function(lock_held, "verify_workflow", arg<std::string>("workflow_json"));
const auto kBuildAutomationWorkflow = function(lock_held, "build_automation_workflow", arg<std::string>("spec_json"));

}  // namespace

void bind_workflow_run_functions(py::module_& m) {
  def_function(m, kRunWorkflow, kNoDescription,
               [](std::string workflow_json, std::optional<std::string> initial_state_json) {
                 auto runner = resolve_agent_runner(std::nullopt);
                 auto state = halyn_ffi_common::read_initial_state(initial_state_json);
                 auto body = workflow_bridges::run_workflow(std::move(workflow_json), runner, std::move(state));
                 return run_agents(*runner, std::move(body));
               });
  def_function(m, kWorkflowChain, kNoDescription,
               [](std::string workflows_json, std::optional<std::string> initial_state_json) {
                 auto runner = resolve_agent_runner(std::nullopt);
                 auto state = halyn_ffi_common::read_initial_state(initial_state_json);
                 auto body = workflow_bridges::chain_workflows(std::move(workflows_json), runner, std::move(state));
                 return run_agents(*runner, std::move(body));
               });
  def_function(m, kResumeWorkflow, kNoDescription, [](std::string paused_json, std::string input_json) {
    auto runner = resolve_agent_runner(std::nullopt);
    auto body = workflow_bridges::resume_workflow(std::move(paused_json), std::move(input_json), runner);
    return run_agents(*runner, std::move(body));
  });
  def_function(m, kListPausedWorkflows, kNoDescription,
               [](std::string runs_dir) { return workflow_bridges::list_paused_workflows(runs_dir); });
}

void bind_workflow_check_functions(py::module_& m) {
  def_function(m, kVerifyWorkflow, kNoDescription,
               [](std::string workflow_json) { return workflow_bridges::verify_workflow(workflow_json); });
  def_function(m, kBuildAutomationWorkflow, kNoDescription,
               [](std::string spec_json) { return workflow_bridges::build_automation_workflow(spec_json); });
}

}  // namespace halyn_ffi_python
