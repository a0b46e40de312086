// Tools, global policies, sessions, proposals and executor settings on
// HalynRuntime: each runs one bridge body on the instance's client.
#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "halyn/ffi_common/runtime_methods.hpp"
#include "machinery/docs.hpp"
#include "machinery/entry.hpp"
#include "machinery/handler_slots.hpp"
#include "runtime_class.hpp"
#include "tool_bridge.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

namespace bridge = halyn_ffi_common;
using bridge::CallErrc;

const auto kListTools = method("HalynRuntime.list_tools");
const auto kRegisterTool = method("HalynRuntime.register_tool", arg<std::string>("name"));
const auto kRegisterToolSchema = method("HalynRuntime.register_tool_schema", arg<std::string>("schema_json"));
const auto kUnregisterTool = method("HalynRuntime.unregister_tool", arg<std::string>("name"));
const auto kRegisterPolicy =
    method("HalynRuntime.register_policy", arg<std::string>("name"), arg<std::string>("rule"),
           opt<std::string>("target"), opt<std::string>("key"), opt<std::string>("pattern"),
           opt<std::string>("value_json"), opt<std::string>("session_id"));
const auto kListPolicies = method("HalynRuntime.list_policies");
const auto kUnregisterPolicy = method("HalynRuntime.unregister_policy", arg<std::string>("name"));
const auto kOpenSession = method("HalynRuntime.open_session");
const auto kCloseSession = method("HalynRuntime.close_session", arg<std::string>("_session_id"));
const auto kExecuteProposal =
    method("HalynRuntime.execute_proposal", arg<std::string>("proposal_json"), arg<py::object>("tool_fn"),
           opt<std::string>("session_id"), opt<std::string>("scope_json"));
const auto kSubmitProposal = method("HalynRuntime.submit_proposal", arg<std::string>("proposal_json"),
                                    opt<std::string>("session_id"), opt<std::string>("scope_json"));
const auto kSetReplanConfig = method("HalynRuntime.set_replan_config", arg<std::uint32_t>("max_replans"),
                                     opt<std::uint32_t>("delay_ms"), opt<bool>("replan_on_rejected"));
const auto kRegisterAgentBasics = method("HalynRuntime.register_agent_basics");
const auto kServerSchema = method("HalynRuntime.server_schema");

// Tools.

py::str list_tools(HalynRuntime& self) { return json_result(call_bridge(bridge::list_tools(self.client))); }

void register_tool(HalynRuntime& self, std::string name) {
  call_bridge(bridge::register_tool(self.client, std::move(name)));
}

void register_tool_schema(HalynRuntime& self, const std::string& schema_json) {
  auto schema = bridge_value(bridge::read_json_argument(schema_json, CallErrc::invalid_tool_schema_json));
  call_bridge(bridge::register_tool_schema(self.client, std::move(schema)));
}

std::uint32_t unregister_tool(HalynRuntime& self, std::string name) {
  return call_bridge(bridge::unregister_tool(self.client, std::move(name)));
}

// Policies.

void register_policy(HalynRuntime& self, std::string name, std::string rule, std::optional<std::string> target,
                     std::optional<std::string> key, std::optional<std::string> pattern,
                     const std::optional<std::string>& value_json, std::optional<std::string> session_id) {
  call_bridge(bridge::register_policy(
      self.client, {.name = std::move(name),
                    .rule = std::move(rule),
                    .target = std::move(target),
                    .key = std::move(key),
                    .pattern = std::move(pattern),
                    .value = bridge::read_optional_json_argument(value_json, CallErrc::invalid_policy_value_json),
                    .session_id = std::move(session_id)}));
}

py::str list_policies(HalynRuntime& self) { return json_result(call_bridge(bridge::list_policies(self.client))); }

std::uint32_t unregister_policy(HalynRuntime& self, std::string name) {
  return call_bridge(bridge::unregister_policy(self.client, std::move(name)));
}

// Proposals.

py::str submit(HalynRuntime& self, const std::string& proposal_json, std::optional<std::string> session_id,
               const std::optional<std::string>& scope_json) {
  bridge::SubmitArgs args{
      .proposal = bridge::read_json_argument(proposal_json, CallErrc::invalid_proposal_json),
      .session_id = std::move(session_id),
      .scope = bridge::read_nonblank_json_argument(scope_json, CallErrc::invalid_scope_json),
  };
  return json_result(call_bridge(bridge::submit_proposal(self.client, self.tools, std::move(args))));
}

py::str execute_proposal(HalynRuntime& self, const std::string& proposal_json, py::object tool_fn,
                         std::optional<std::string> session_id, const std::optional<std::string>& scope_json) {
  ensure_tool_call_drain();
  // Process-wide: tool_fn stays the handler of every runtime after this call.
  tool_handler_slot().store(tool_fn);
  return submit(self, proposal_json, std::move(session_id), scope_json);
}

}  // namespace

void bind_tool_policy_methods(RuntimeClass& cls) {
  def_method(cls, kListTools, "The daemon's registered tool schemas as a JSON array, sorted by name.", list_tools);
  def_method(cls, kRegisterTool,
             "Register a tool by name only; without a schema its parameters are not "
             "type-checked by the verifier.",
             register_tool);
  def_method(cls, kRegisterToolSchema,
             "Register a tool from its schema JSON: name, description, parameters, "
             "returns, idempotent, cache_ttl_secs and rate_limit {max_calls, "
             "interval_secs}. The daemon sets the source to user_defined.",
             register_tool_schema);
  def_method(cls, kUnregisterTool,
             "Remove a tool; returns how many entries were removed (0 is not an "
             "error).",
             unregister_tool);
  def_method(cls, kRegisterPolicy,
             "Register a global policy: rule \"deny_tool\", \"deny_tool_param\" or "
             "\"require_state\" with its target, key, pattern and value (JSON text). "
             "Raises ValueError when value_json is not JSON. Session-scoped policies "
             "(session_id) exist only over the daemon's own interface: giving one "
             "raises RuntimeError.",
             register_policy);
  def_method(cls, kListPolicies, "The global policies in force as a JSON array of {name, description}.",
             list_policies);
  def_method(cls, kUnregisterPolicy,
             "Remove a global policy; returns how many were removed (0 is not an "
             "error).",
             unregister_policy);
  def_method(cls, kOpenSession,
             "Not available here: always raises RuntimeError. Use the daemon's "
             "session.open method.",
             [](HalynRuntime&) { bridge_value(bridge::open_session()); });
  def_method(cls, kCloseSession,
             "Not available here: always raises RuntimeError. Use the daemon's "
             "session.close method.",
             [](HalynRuntime&, const std::string&) { bridge_value(bridge::close_session()); });
  def_method(cls, kExecuteProposal,
             "register_tool_handler(tool_fn) followed by submit_proposal(...). tool_fn "
             "stays the process-wide tool handler afterwards, for every runtime, until "
             "it is replaced or unregistered.",
             execute_proposal);
  def_method(cls, kSubmitProposal,
             "Have the daemon execute an action proposal and return its ProposalResult "
             "as JSON text. Host-tool actions come back to the process-wide tool "
             "handler, so one must be registered first (else RuntimeError). session_id "
             "scopes per-action policy validation to a session opened with the "
             "daemon; scope_json is a RuntimeScope {callerId, tenantId, claims}. "
             "Raises ValueError for malformed proposal or scope JSON.",
             submit);
  def_method(cls, kSetReplanConfig,
             "Set the daemon executor's replanning: at most max_replans replans (0 "
             "turns replanning off), delay_ms between them, and whether validator, "
             "policy and capability rejections also trigger rollback and replanning.",
             [](HalynRuntime& self, std::uint32_t max_replans, std::optional<std::uint32_t> delay_ms,
                std::optional<bool> replan_on_rejected) {
               call_bridge(bridge::set_replan_config(self.client, {.max_replans = max_replans,
                                                                   .delay_ms = delay_ms.value_or(0),
                                                                   .replan_on_rejected = replan_on_rejected.value_or(false)}));
             });
  def_method(cls, kRegisterAgentBasics, "Have the daemon register its basic agent tools.",
             [](HalynRuntime& self) { call_bridge(bridge::register_agent_basics(self.client)); });
  def_method(cls, kServerSchema,
             "The daemon release's machine-readable wire schema, its SHA-256 digest and "
             "the release version, as JSON text.",
             [](HalynRuntime& self) { return json_result(call_bridge(bridge::server_schema(self.client))); });
}

}  // namespace halyn_ffi_python
