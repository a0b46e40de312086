#include "halyn/ffi_common/runtime_methods.hpp"

#include "halyn/daemon_client/proxy_tools.hpp"
#include "halyn/ffi_common/method_table.hpp"

namespace halyn_ffi_common {
namespace {

namespace proxy = halyn_daemon_client::proxy;

BridgeError wrap_browser(const BrowserSlotError& e) { return halyn_core::make_error(CallErrc::call_failed, e.message); }

BridgeResult<Json> policy_object(PolicyArgs args) {
  if (args.session_id) return halyn_core::fail(CallErrc::session_policy_not_exposed);
  Json policy = Json::object();
  policy["name"] = std::move(args.name);
  policy["rule"] = std::move(args.rule);
  if (args.target) policy["target"] = std::move(*args.target);
  if (args.key) policy["key"] = std::move(*args.key);
  if (args.pattern) policy["pattern"] = std::move(*args.pattern);
  HALYN_ASSIGN_OR_RETURN(std::optional<Json> value, take(std::move(args.value)));
  if (value) policy["value"] = std::move(*value);
  return policy;
}

}  // namespace

BridgeOutcome<Json> list_tools(Client client) { return bridged(proxy::tools_list(std::move(client))); }

BridgeOutcome<void> register_tool(Client client, std::string name) {
  return bridged(proxy::tools_register(std::move(client), std::move(name)));
}

BridgeOutcome<void> register_tool_schema(Client client, Json schema) {
  return bridged(proxy::tools_register_schema(std::move(client), std::move(schema)));
}

BridgeOutcome<std::uint32_t> unregister_tool(Client client, std::string name) {
  return bridged(proxy::tools_unregister(std::move(client), std::move(name)));
}

BridgeOutcome<std::optional<Json>> tool_poll(Client client, std::string handle) {
  return bridged(proxy::tools_poll(std::move(client), std::move(handle)));
}

BridgeOutcome<bool> tool_cancel(Client client, std::string handle) {
  return bridged(proxy::tools_cancel(std::move(client), std::move(handle)));
}

BridgeOutcome<void> register_policy(Client client, PolicyArgs args) {
  HALYN_CO_ASSIGN_OR_RETURN(auto policy, policy_object(std::move(args)));
  co_return co_await bridged(proxy::policy_register(std::move(client), std::move(policy)));
}

BridgeOutcome<Json> list_policies(Client client) { return bridged(proxy::policy_list(std::move(client))); }

BridgeOutcome<std::uint32_t> unregister_policy(Client client, std::string name) {
  return bridged(proxy::policy_unregister(std::move(client), std::move(name)));
}

BridgeResult<void> open_session() { return halyn_core::fail(CallErrc::open_session_not_exposed); }
BridgeResult<void> close_session() { return halyn_core::fail(CallErrc::close_session_not_exposed); }
BridgeResult<void> dispatch_voice_turn() { return halyn_core::fail(CallErrc::voice_turn_not_exposed); }

BridgeOutcome<Json> submit_proposal(Client client, ToolCallBridge& tools, SubmitArgs args) {
  if (!tools.has_handler()) co_return halyn_core::fail(CallErrc::no_tool_handler);
  tools.install(*client);
  HALYN_CO_TRY(args.proposal);
  HALYN_CO_ASSIGN_OR_RETURN(std::optional<Json> scope, take(std::move(args.scope)));
  co_return co_await bridged(proxy::proposal_submit(std::move(client), std::move(*args.proposal),
                                                    std::move(args.session_id), std::move(scope)));
}

BridgeOutcome<void> set_replan_config(Client client, ReplanArgs args) {
  return bridged(proxy::replan_set_config(std::move(client), {.max_replans = args.max_replans,
                                                              .delay_ms = args.delay_ms,
                                                              .verify_before_execute = true,
                                                              .replan_on_rejected = args.replan_on_rejected}));
}

BridgeOutcome<void> register_agent_basics(Client client) {
  return bridged(proxy::register_agent_basics(std::move(client)));
}

BridgeOutcome<Json> server_schema(Client client) { return bridged(proxy::server_schema(std::move(client))); }

BridgeOutcome<void> chat_event(Client client, std::string session_id, std::string kind,
                               std::optional<std::string> delta) {
  auto params = halyn_daemon_client::chat_event_params(std::move(session_id), std::move(kind), std::move(delta));
  HALYN_CO_TRY(co_await client->notify("agent.chat.event", std::move(params)));
  co_return BridgeResult<void>{};
}

BridgeOutcome<void> close(Client client, BrowserSessionSlot& browser) {
  auto closed = co_await browser.close();
  co_await client->reset();
  if (!closed) co_return std::unexpected(wrap_browser(closed.error()));
  co_return BridgeResult<void>{};
}

}  // namespace halyn_ffi_common
