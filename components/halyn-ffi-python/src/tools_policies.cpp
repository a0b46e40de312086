// Tools, global policies, sessions, proposals and executor settings on
// HalynRuntime: each sends one daemon method through the instance's client.
#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "arg_parsers.hpp"
#include "bridge_errors.hpp"
#include "docs.hpp"
#include "entry.hpp"
#include "halyn/core/text.hpp"
#include "halyn/daemon_client/proxy_tools.hpp"
#include "handler_slots.hpp"
#include "method_frame.hpp"
#include "runtime_class.hpp"
#include "tool_bridge.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

using halyn_daemon_client::Json;
namespace json = halyn_core::json;
namespace proxy = halyn_daemon_client::proxy;

const MethodSignature REGISTER_TOOL{"HalynRuntime.register_tool", {"name"}, 1};
const MethodSignature REGISTER_TOOL_SCHEMA{"HalynRuntime.register_tool_schema", {"schema_json"}, 1};
const MethodSignature UNREGISTER_TOOL{"HalynRuntime.unregister_tool", {"name"}, 1};
const MethodSignature REGISTER_POLICY{
    "HalynRuntime.register_policy", {"name", "rule", "target", "key", "pattern", "value_json", "session_id"}, 2};
const MethodSignature UNREGISTER_POLICY{"HalynRuntime.unregister_policy", {"name"}, 1};
const MethodSignature CLOSE_SESSION{"HalynRuntime.close_session", {"_session_id"}, 1};
const MethodSignature EXECUTE_PROPOSAL{
    "HalynRuntime.execute_proposal", {"proposal_json", "tool_fn", "session_id", "scope_json"}, 2};
const MethodSignature SUBMIT_PROPOSAL{"HalynRuntime.submit_proposal", {"proposal_json", "session_id", "scope_json"},
                                      1};
const MethodSignature SET_REPLAN_CONFIG{
    "HalynRuntime.set_replan_config", {"max_replans", "delay_ms", "replan_on_rejected"}, 1};

// Tools.

py::str list_tools(HalynRuntime& self) {
  return to_py_str(value_or_raise(run_async(proxy::tools_list(self.client))));
}

void register_tool(HalynRuntime& self, const py::args& args, const py::kwargs& kwargs) {
  auto bound = bind_arguments(REGISTER_TOOL, args, kwargs);
  value_or_raise(run_async(proxy::tools_register(self.client, text_argument(bound[0], "name"))));
}

void register_tool_schema(HalynRuntime& self, const py::args& args, const py::kwargs& kwargs) {
  auto bound = bind_arguments(REGISTER_TOOL_SCHEMA, args, kwargs);
  value_or_raise(
      run_async(proxy::tools_register_schema(self.client, text_argument(bound[0], "schema_json"))));
}

std::uint32_t unregister_tool(HalynRuntime& self, const py::args& args, const py::kwargs& kwargs) {
  auto bound = bind_arguments(UNREGISTER_TOOL, args, kwargs);
  return value_or_raise(run_async(proxy::tools_unregister(self.client, text_argument(bound[0], "name"))));
}

// Policies.

void register_policy(HalynRuntime& self, const py::args& args, const py::kwargs& kwargs) {
  auto bound = bind_arguments(REGISTER_POLICY, args, kwargs);
  Json policy = Json::object();
  policy["name"] = text_argument(bound[0], "name");
  policy["rule"] = text_argument(bound[1], "rule");
  for (std::size_t i : {2, 3, 4}) {
    auto name = REGISTER_POLICY.parameters[i];
    if (auto text = optional_text_argument(bound[i], name)) policy[std::string(name)] = std::move(*text);
  }
  auto value_json = optional_text_argument(bound[5], "value_json");
  if (optional_text_argument(bound[6], "session_id")) {
    raise_python(PyExc_RuntimeError, bridge_text(BridgeErrc::session_policy_not_exposed));
  }
  // A value that does not parse is refused here rather than sent as null: the
  // daemon would otherwise enforce a policy other than the one asked for.
  if (value_json) policy["value"] = json_argument(*value_json, BridgeErrc::invalid_policy_value_json);
  value_or_raise(run_async(proxy::policy_register(self.client, json::write(policy))));
}

py::str list_policies(HalynRuntime& self) {
  return to_py_str(value_or_raise(run_async(proxy::policy_list(self.client))));
}

std::uint32_t unregister_policy(HalynRuntime& self, const py::args& args, const py::kwargs& kwargs) {
  auto bound = bind_arguments(UNREGISTER_POLICY, args, kwargs);
  return value_or_raise(run_async(proxy::policy_unregister(self.client, text_argument(bound[0], "name"))));
}

// Sessions.

void open_session(HalynRuntime&) {
  raise_python(PyExc_RuntimeError, bridge_text(BridgeErrc::open_session_not_exposed));
}

void close_session(HalynRuntime&, const py::args& args, const py::kwargs& kwargs) {
  auto bound = bind_arguments(CLOSE_SESSION, args, kwargs);
  text_argument(bound[0], "_session_id");
  raise_python(PyExc_RuntimeError, bridge_text(BridgeErrc::close_session_not_exposed));
}

// Proposals.

// What submit_proposal does once its arguments are converted.
py::str submit(HalynRuntime& self, const std::string& proposal_json, std::optional<std::string> session_id,
               const std::optional<std::string>& scope_json) {
  // Refused before anything is parsed, installed or sent: without a handler
  // the daemon would fail the proposal at its first host tool.
  if (!tool_handler_slot().filled()) raise_python(PyExc_RuntimeError, bridge_text(BridgeErrc::no_tool_handler));
  install_tool_bridge(self);
  Json proposal = json_argument(proposal_json, BridgeErrc::invalid_proposal_json);
  std::optional<Json> scope;
  if (scope_json && !halyn_core::trim_whitespace(*scope_json).empty()) {
    scope = json_argument(*scope_json, BridgeErrc::invalid_scope_json);
  }
  return to_py_str(value_or_raise(run_async(
      proxy::proposal_submit(self.client, std::move(proposal), std::move(session_id), std::move(scope)))));
}

py::str submit_proposal(HalynRuntime& self, const py::args& args, const py::kwargs& kwargs) {
  auto bound = bind_arguments(SUBMIT_PROPOSAL, args, kwargs);
  auto proposal_json = text_argument(bound[0], "proposal_json");
  auto session_id = optional_text_argument(bound[1], "session_id");
  auto scope_json = optional_text_argument(bound[2], "scope_json");
  return submit(self, proposal_json, std::move(session_id), scope_json);
}

py::str execute_proposal(HalynRuntime& self, const py::args& args, const py::kwargs& kwargs) {
  auto bound = bind_arguments(EXECUTE_PROPOSAL, args, kwargs);
  auto proposal_json = text_argument(bound[0], "proposal_json");
  auto session_id = optional_text_argument(bound[2], "session_id");
  auto scope_json = optional_text_argument(bound[3], "scope_json");
  ensure_tool_call_drain();
  // Process-wide: tool_fn stays the handler of every runtime after this call.
  tool_handler_slot().store(bound[1]);
  return submit(self, proposal_json, std::move(session_id), scope_json);
}

// Executor settings.

void set_replan_config(HalynRuntime& self, const py::args& args, const py::kwargs& kwargs) {
  auto bound = bind_arguments(SET_REPLAN_CONFIG, args, kwargs);
  std::uint32_t max_replans = u32_argument(bound[0], "max_replans");
  std::uint32_t delay_ms = given(bound[1]) ? u32_argument(bound[1], "delay_ms") : 0;
  bool replan_on_rejected = given(bound[2]) && bool_argument(bound[2], "replan_on_rejected");
  value_or_raise(run_async(proxy::replan_set_config(self.client, max_replans, delay_ms,
                                                          /*verify_before_execute=*/true, replan_on_rejected)));
}

void register_agent_basics(HalynRuntime& self) {
  value_or_raise(run_async(proxy::register_agent_basics(self.client)));
}

py::str server_schema(HalynRuntime& self) {
  return to_py_str(value_or_raise(run_async(proxy::server_schema(self.client))));
}

}  // namespace

void bind_tool_policy_methods(RuntimeClass& cls) {
  cls.def("list_tools", &list_tools, doc("HalynRuntime.list_tools"));
  cls.def("register_tool", &register_tool, doc("HalynRuntime.register_tool"));
  cls.def("register_tool_schema", &register_tool_schema, doc("HalynRuntime.register_tool_schema"));
  cls.def("unregister_tool", &unregister_tool, doc("HalynRuntime.unregister_tool"));
  cls.def("register_policy", &register_policy, doc("HalynRuntime.register_policy"));
  cls.def("list_policies", &list_policies, doc("HalynRuntime.list_policies"));
  cls.def("unregister_policy", &unregister_policy, doc("HalynRuntime.unregister_policy"));
  cls.def("open_session", &open_session, doc("HalynRuntime.open_session"));
  cls.def("close_session", &close_session, doc("HalynRuntime.close_session"));
  cls.def("execute_proposal", &execute_proposal, doc("HalynRuntime.execute_proposal"));
  cls.def("submit_proposal", &submit_proposal, doc("HalynRuntime.submit_proposal"));
  cls.def("set_replan_config", &set_replan_config, doc("HalynRuntime.set_replan_config"));
  cls.def("register_agent_basics", &register_agent_basics, doc("HalynRuntime.register_agent_basics"));
  cls.def("server_schema", &server_schema, doc("HalynRuntime.server_schema"));
}

}  // namespace halyn_ffi_python
