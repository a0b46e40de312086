// The analyse-gate-enforce functions of intent drift, information flow and
// concurrency anomalies, and the workflow-graph checks. Stateless and quick:
// each runs its bridge with the interpreter lock held.
#include <string>

#include "bindings.hpp"
#include "halyn/ffi_common/safety_gates.hpp"
#include "machinery/docs.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

namespace gates = halyn_ffi_common::verify;

const auto kCheckInformationFlow = function(lock_held, "check_information_flow", arg<std::string>("proposal_json"),
                                            arg<std::string>("labels_json"), opt<std::string>("policy_json"));
const auto kGateInformationFlow =
    function(lock_held, "gate_information_flow", arg<std::string>("report_json"), opt<std::string>("gate_policy_json"));
const auto kEnforceInformationFlow = function(lock_held, "enforce_information_flow", arg<std::string>("decision_json"),
                                              opt<std::string>("approvals_json"));
const auto kAnalyzeConcurrency = function(lock_held, "analyze_concurrency", arg<std::string>("ops_json"));
const auto kGateConcurrency =
    function(lock_held, "gate_concurrency", arg<std::string>("report_json"), opt<std::string>("policy_json"));
const auto kVerifyWorkflowGraph = function(lock_held, "verify_workflow_graph", arg<std::string>("graph_json"));
const auto kCheckWorkflowPolicies =
    function(lock_held, "check_workflow_policies", arg<std::string>("graph_json"), arg<std::string>("policies_json"));
const auto kCheckIntent = function(lock_held, "check_intent", arg<std::string>("request_json"));
const auto kCheckIntentPlan = function(lock_held, "check_intent_plan", arg<std::string>("request_json"));
const auto kGateIntent = function(lock_held, "gate_intent", arg<std::string>("report_json"),
                                  opt<std::string>("gate_policy_json"));
const auto kEnforceIntent =
    function(lock_held, "enforce_intent", arg<std::string>("decision_json"), opt<std::string>("approvals_json"));

}  // namespace

void bind_flow_and_concurrency_functions(py::module_& m) {
  def_function(m, kCheckInformationFlow, kNoDescription, gates::check_information_flow);
  def_function(m, kGateInformationFlow, kNoDescription, gates::gate_information_flow);
  def_function(m, kEnforceInformationFlow, kNoDescription, gates::enforce_information_flow);
  def_function(m, kAnalyzeConcurrency, kNoDescription, gates::analyze_concurrency);
  def_function(m, kGateConcurrency, kNoDescription, gates::gate_concurrency);
  def_function(m, kVerifyWorkflowGraph, kNoDescription, gates::verify_workflow_graph);
  def_function(m, kCheckWorkflowPolicies, kNoDescription, gates::check_workflow_policies);
}

void bind_intent_functions(py::module_& m) {
  def_function(m, kCheckIntent, kNoDescription, gates::check_intent);
  def_function(m, kCheckIntentPlan, kNoDescription, gates::check_intent_plan);
  def_function(m, kGateIntent, kNoDescription, gates::gate_intent);
  def_function(m, kEnforceIntent, kNoDescription, gates::enforce_intent);
}

}  // namespace halyn_ffi_python
