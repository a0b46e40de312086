// Proxies of the daemon methods that govern what the daemon's executor may
// run for this client: tools, global policies, replanning, the agent basics,
// the wire schema, and proposal submission.
//
// Each proxy sends exactly one request through `DaemonClient::call` and
// shapes the reply; a failed call comes back as `ToolProxyErrc::call` with the
// call's display text, unchanged. JSON text arguments are parsed before anything is sent.
// Results written as text are compact with object members in ascending key
// order.
//
// Thread-safety: as DaemonClient; the proxies keep no state.
#pragma once

#include <utility>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "halyn/core/error.hpp"
#include "halyn/daemon_client/daemon_client.hpp"

namespace halyn_daemon_client {

enum class ToolProxyErrc {
  invalid_tool_schema,
  invalid_policy_params,
  cancel_unexpected_shape,
  call,  // the failed call's display text
};

constexpr std::string_view error_format(ToolProxyErrc e) {
  switch (e) {
    case ToolProxyErrc::invalid_tool_schema: return "invalid ToolSchema JSON: {}";
    case ToolProxyErrc::invalid_policy_params: return "invalid policy params JSON: {}";
    case ToolProxyErrc::cancel_unexpected_shape: return "tools.cancel returned unexpected shape: {}";
    case ToolProxyErrc::call: return "{}";
  }
  return "";
}

using ToolProxyError = halyn_core::Error<ToolProxyErrc>;

ToolProxyError wrap_error(std::type_identity<ToolProxyErrc>, const DaemonCallError& e);

// Params of "proposal.submit": the proposal as given, "session_id" whenever
// one is given (also empty), "scope" when given.
Json proposal_submit_params(Json proposal, std::optional<std::string> session_id, std::optional<Json> scope);

namespace proxy {

template <class T>
using Outcome = Awaitable<halyn_core::Result<T, ToolProxyError>>;
using Client = std::shared_ptr<DaemonClient>;

// "tools.poll": none for a null result (unknown or fully consumed handle),
// else the result as JSON text.
Outcome<std::optional<std::string>> tools_poll(Client client, std::string handle);
// "tools.cancel": the boolean "cancelled" of the result.
Outcome<bool> tools_cancel(Client client, std::string handle);
// "tools.list": the result's "tools" as JSON text, "[]" when missing.
Outcome<std::string> tools_list(Client client);
// "tools.register" of a tool known only by name.
Outcome<void> tools_register(Client client, std::string name);
// "tools.register" of the schema given as JSON text, whatever its shape.
Outcome<void> tools_register_schema(Client client, std::string schema_json);
// "tools.unregister": how many tools were removed; 0 when the reply says
// nothing usable.
Outcome<std::uint32_t> tools_unregister(Client client, std::string name);

// "policy.register" with the policy object given as JSON text.
Outcome<void> policy_register(Client client, std::string params_json);
// "policy.list": the result's "policies" as JSON text, "[]" when missing.
Outcome<std::string> policy_list(Client client);
// "policy.unregister": how many global policies were removed, as for tools.
Outcome<std::uint32_t> policy_unregister(Client client, std::string name);

// "replan.set_config" with all four settings.
Outcome<void> replan_set_config(Client client, std::uint32_t max_replans, std::uint32_t delay_ms,
                                      bool verify_before_execute, bool replan_on_rejected);
// "agents.register_basics".
Outcome<void> register_agent_basics(Client client);
// "server.schema": the whole result as JSON text.
Outcome<std::string> server_schema(Client client);

// "proposal.submit" with `proposal_submit_params`: the ProposalResult the
// daemon answers, as JSON text.
Outcome<std::string> proposal_submit(Client client, Json proposal, std::optional<std::string> session_id,
                                           std::optional<Json> scope);

}  // namespace proxy
}  // namespace halyn_daemon_client
