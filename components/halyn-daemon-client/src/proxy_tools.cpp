#include "halyn/daemon_client/proxy_tools.hpp"

#include "halyn/core/json_codec.hpp"

namespace halyn_daemon_client {
namespace {

namespace json = halyn_core::json;

Json name_params(std::string name) { return Json{{"name", std::move(name)}}; }
Json handle_params(std::string handle) { return Json{{"handle", std::move(handle)}}; }

// The member `key` of a listing reply; [] when the reply is not an object or
// lacks it (a member present but null stays null).
Json listed_member(const Json& result, std::string_view key) {
  if (!result.is_object()) return Json::array();
  auto found = result.find(key);
  return found == result.end() ? Json::array() : *found;
}

// The "removed" count of a removal reply; 0 unless it is an unsigned 32-bit
// integer.
std::uint32_t removed_count(const Json& result) {
  if (!result.is_object()) return 0;
  auto found = result.find("removed");
  if (found == result.end()) return 0;
  return json::read_value<std::uint32_t>(*found).value_or(0);
}

// One call whose result is dropped.
proxy::Outcome<void> call_ignoring_result(proxy::Client client, std::string method, Json params) {
  HALYN_CO_TRY(co_await client->call(std::move(method), std::move(params)));
  co_return halyn_core::Result<void, ToolProxyError>{};
}

proxy::Outcome<Json> call_whole(proxy::Client client, std::string method, Json params) {
  HALYN_CO_ASSIGN_OR_RETURN(Json result, co_await client->call(std::move(method), std::move(params)));
  co_return result;
}

proxy::Outcome<Json> call_listing(proxy::Client client, std::string method, std::string member) {
  HALYN_CO_ASSIGN_OR_RETURN(Json result, co_await client->call(std::move(method), Json::object()));
  co_return listed_member(result, member);
}

proxy::Outcome<std::uint32_t> call_removal(proxy::Client client, std::string method, std::string name) {
  HALYN_CO_ASSIGN_OR_RETURN(Json result, co_await client->call(std::move(method), name_params(std::move(name))));
  co_return removed_count(result);
}

}  // namespace

ToolProxyError wrap_error(std::type_identity<ToolProxyErrc>, const DaemonCallError& e) {
  return halyn_core::make_error(ToolProxyErrc::call, e.display()).keep_class(e.failure_class());
}

Json proposal_submit_params(Json proposal, std::optional<std::string> session_id, std::optional<Json> scope) {
  Json params = Json::object();
  params["proposal"] = std::move(proposal);
  if (session_id) params["session_id"] = std::move(*session_id);
  if (scope) params["scope"] = std::move(*scope);
  return params;
}

namespace proxy {

Outcome<std::optional<Json>> tools_poll(Client client, std::string handle) {
  HALYN_CO_ASSIGN_OR_RETURN(Json result, co_await client->call("tools.poll", handle_params(std::move(handle))));
  if (result.is_null()) co_return std::optional<Json>{};
  co_return std::optional<Json>(std::move(result));
}

Outcome<bool> tools_cancel(Client client, std::string handle) {
  HALYN_CO_ASSIGN_OR_RETURN(Json result, co_await client->call("tools.cancel", handle_params(std::move(handle))));
  if (result.is_object()) {
    auto cancelled = result.find("cancelled");
    if (cancelled != result.end() && cancelled->is_boolean()) co_return cancelled->get<bool>();
  }
  co_return halyn_core::fail(ToolProxyErrc::cancel_unexpected_shape, json::write(result));
}

Outcome<Json> tools_list(Client client) { return call_listing(std::move(client), "tools.list", "tools"); }

Outcome<void> tools_register(Client client, std::string name) {
  return call_ignoring_result(std::move(client), "tools.register", Json::array({name_params(std::move(name))}));
}

Outcome<void> tools_register_schema(Client client, Json schema) {
  Json params = Json::array();
  params.push_back(std::move(schema));
  return call_ignoring_result(std::move(client), "tools.register", std::move(params));
}

Outcome<std::uint32_t> tools_unregister(Client client, std::string name) {
  return call_removal(std::move(client), "tools.unregister", std::move(name));
}

Outcome<void> policy_register(Client client, Json policy) {
  return call_ignoring_result(std::move(client), "policy.register", std::move(policy));
}

Outcome<Json> policy_list(Client client) { return call_listing(std::move(client), "policy.list", "policies"); }

Outcome<std::uint32_t> policy_unregister(Client client, std::string name) {
  return call_removal(std::move(client), "policy.unregister", std::move(name));
}

Outcome<void> replan_set_config(Client client, ReplanConfig config) {
  Json params{{"max_replans", config.max_replans},
              {"delay_ms", config.delay_ms},
              {"verify_before_execute", config.verify_before_execute},
              {"replan_on_rejected", config.replan_on_rejected}};
  return call_ignoring_result(std::move(client), "replan.set_config", std::move(params));
}

Outcome<void> register_agent_basics(Client client) {
  return call_ignoring_result(std::move(client), "agents.register_basics", nullptr);
}

Outcome<Json> server_schema(Client client) { return call_whole(std::move(client), "server.schema", Json::object()); }

Outcome<Json> proposal_submit(Client client, Json proposal, std::optional<std::string> session_id,
                              std::optional<Json> scope) {
  return call_whole(std::move(client), "proposal.submit",
                    proposal_submit_params(std::move(proposal), std::move(session_id), std::move(scope)));
}

}  // namespace proxy
}  // namespace halyn_daemon_client
