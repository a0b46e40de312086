// Version and memory-namespace functions.
#include <optional>
#include <string>

#include "bindings.hpp"
#include "halyn/daemon_client/settings.hpp"
#include "halyn/proto/version.hpp"
#include "machinery/docs.hpp"
#include "machinery/py_text.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

const auto kProtocolVersion = function(lock_held, "protocol_version");
const auto kClientVersion = function(lock_held, "client_version");
const auto kSetMemoryNamespace = function(lock_held, "set_memory_namespace", opt<std::string>("namespace"));
const auto kGetMemoryNamespace = function(lock_held, "get_memory_namespace");

}  // namespace

void bind_functions_before_version(py::module_& m) {
  bind_execute_function(m);
  bind_proposal_check_functions(m);
  def_function(m, kProtocolVersion, "The daemon wire protocol version this client speaks.",
               [] { return halyn_proto::kProtocolVersion; });
  def_function(m, kClientVersion, "The version of this client, the same text as __version__.",
               [] { return std::string(halyn_proto::kClientVersion); });
}

void bind_functions_after_version(py::module_& m) {
  bind_transaction_functions(m);
  bind_cwm_score_function(m);
  bind_skill_gate_function(m);
  bind_world_model_functions(m);
  bind_flow_and_concurrency_functions(m);
  bind_plan_and_goal_functions(m);
  bind_intent_functions(m);
  bind_eviction_function(m);
  bind_claim_merge_functions(m);
  bind_memory_policy_functions(m);
  bind_harness_functions(m);
  bind_harness_evolution_functions(m);
  bind_permission_functions(m);
  bind_agent_runner_function(m);
  bind_pattern_functions(m);
  bind_task_store_functions(m);
  bind_task_run_functions(m);
  bind_rank_function(m);
  bind_voice_event_function(m);
  bind_tool_handler_functions(m);
  bind_chat_handler_functions(m);
  bind_voice_functions(m);
  bind_workflow_run_functions(m);
  def_function(m, kSetMemoryNamespace,
               "Set the memory namespace sent when the next daemon connection "
               "authenticates. The name is trimmed; None or a blank name clears the "
               "override. Returns the namespace now in effect, or None.",
               [](std::optional<std::string> ns) {
                 return to_py_optional_str(halyn_daemon_client::set_memory_namespace(std::move(ns)));
               });
  def_function(m, kGetMemoryNamespace,
               "The memory namespace in effect: the override set by "
               "set_memory_namespace, else HALYN_MEMORY_NAMESPACE, else None.",
               [] { return to_py_optional_str(halyn_daemon_client::memory_namespace()); });
  bind_nlp_functions(m);
  bind_workflow_check_functions(m);
  bind_registry_functions(m);
  bind_a2a_functions(m);
  bind_automation_functions(m);
  bind_notification_function(m);
  bind_vision_functions(m);
  bind_a2ui_functions(m);
  bind_supervisor_functions(m);
  bind_external_agent_functions(m);
  bind_a2a_dispatch_function(m);
}

}  // namespace halyn_ffi_python
