#include "halyn/daemon_client/proxy_state.hpp"

#include "halyn/daemon_client/proxy_params.hpp"

namespace halyn_daemon_client::proxy {
namespace {

Json key_params(std::string key, const Tenant& tenant) {
  return state_params(Json{{"key", std::move(key)}}, tenant);
}

halyn_core::Result<bool, ProxyError> exactly_true(const Json& reply) {
  return reply.is_boolean() && reply.get<bool>();
}

}  // namespace

Outcome<void> state_set(Client client, std::string key, Json value, Tenant tenant) {
  Json params = Json::object();
  params["key"] = std::move(key);
  params["value"] = std::move(value);
  return none(std::move(client), "state.set", state_params(std::move(params), tenant));
}

Outcome<Json> state_get(Client client, std::string key, Tenant tenant) {
  return whole(std::move(client), "state.get", key_params(std::move(key), tenant));
}

Outcome<bool> state_exists(Client client, std::string key, Tenant tenant) {
  return decoded(std::move(client), "state.exists", key_params(std::move(key), tenant), exactly_true);
}

Outcome<Json> state_snapshot(Client client, Tenant tenant) {
  return whole(std::move(client), "state.snapshot", state_params(Json::object(), tenant));
}

Outcome<std::vector<std::string>> state_keys(Client client, Tenant tenant) {
  return decoded(std::move(client), "state.keys", state_params(Json::object(), tenant), state_keys_from);
}

}  // namespace halyn_daemon_client::proxy
