#include "halyn/daemon_client/proxy_tools.hpp"

#include "halyn/core/json_codec.hpp"
#include "halyn/daemon_client/proxy_params.hpp"

namespace halyn_daemon_client {
namespace {

namespace json = halyn_core::json;
using halyn_core::Result;

Json name_params(std::string name) { return Json{{"name", std::move(name)}}; }
Json handle_params(std::string handle) { return Json{{"handle", std::move(handle)}}; }

// The "removed" count of a removal reply; 0 unless it is an unsigned 32-bit
// integer.
Result<std::uint32_t, ProxyError> removed_count(const Json& result) {
  if (!result.is_object()) return 0;
  auto found = result.find("removed");
  if (found == result.end()) return 0;
  return json::read_value<std::uint32_t>(*found).value_or(0);
}

Result<std::optional<Json>, ProxyError> unless_null(const Json& result) {
  if (result.is_null()) return std::optional<Json>{};
  return std::optional<Json>(result);
}

Result<bool, ProxyError> cancelled_flag(const Json& result) {
  if (result.is_object()) {
    auto cancelled = result.find("cancelled");
    if (cancelled != result.end() && cancelled->is_boolean()) return cancelled->get<bool>();
  }
  return halyn_core::fail(ProxyErrc::cancel_unexpected_shape, json::write(result));
}

}  // namespace

Json proposal_submit_params(Json proposal, std::optional<std::string> session_id, std::optional<Json> scope) {
  Json params = Json::object();
  params["proposal"] = std::move(proposal);
  if (session_id) params["session_id"] = std::move(*session_id);
  if (scope) params["scope"] = std::move(*scope);
  return params;
}

namespace proxy {

Outcome<std::optional<Json>> tools_poll(Client client, std::string handle) {
  return decoded(std::move(client), "tools.poll", handle_params(std::move(handle)), unless_null);
}

Outcome<bool> tools_cancel(Client client, std::string handle) {
  return decoded(std::move(client), "tools.cancel", handle_params(std::move(handle)), cancelled_flag);
}

Outcome<Json> tools_list(Client client) { return member(std::move(client), "tools.list", Json::object(), "tools"); }

Outcome<void> tools_register(Client client, std::string name) {
  return none(std::move(client), "tools.register", Json::array({name_params(std::move(name))}));
}

Outcome<void> tools_register_schema(Client client, Json schema) {
  Json params = Json::array();
  params.push_back(std::move(schema));
  return none(std::move(client), "tools.register", std::move(params));
}

Outcome<std::uint32_t> tools_unregister(Client client, std::string name) {
  return decoded(std::move(client), "tools.unregister", name_params(std::move(name)), removed_count);
}

Outcome<void> policy_register(Client client, Json policy) {
  return none(std::move(client), "policy.register", std::move(policy));
}

Outcome<Json> policy_list(Client client) {
  return member(std::move(client), "policy.list", Json::object(), "policies");
}

Outcome<std::uint32_t> policy_unregister(Client client, std::string name) {
  return decoded(std::move(client), "policy.unregister", name_params(std::move(name)), removed_count);
}

Outcome<std::string> permission_get_tier(Client client) {
  return decoded(std::move(client), "permission.get_tier", Json::object(),
                 [](const Json& result) { return granted_tier_from("permission.get_tier", result); });
}

Outcome<std::string> permission_set_tier(Client client, std::string tier) {
  return decoded(std::move(client), "permission.set_tier", Json{{"tier", std::move(tier)}},
                 [](const Json& result) { return granted_tier_from("permission.set_tier", result); });
}

Outcome<void> replan_set_config(Client client, ReplanConfig config) {
  Json params{{"max_replans", config.max_replans},
              {"delay_ms", config.delay_ms},
              {"verify_before_execute", config.verify_before_execute},
              {"replan_on_rejected", config.replan_on_rejected}};
  return none(std::move(client), "replan.set_config", std::move(params));
}

Outcome<void> register_agent_basics(Client client) {
  return none(std::move(client), "agents.register_basics", nullptr);
}

Outcome<Json> server_schema(Client client) { return whole(std::move(client), "server.schema", Json::object()); }

Outcome<Json> proposal_submit(Client client, Json proposal, std::optional<std::string> session_id,
                              std::optional<Json> scope) {
  return whole(std::move(client), "proposal.submit",
               proposal_submit_params(std::move(proposal), std::move(session_id), std::move(scope)));
}

}  // namespace proxy
}  // namespace halyn_daemon_client
