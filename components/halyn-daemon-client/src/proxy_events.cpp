#include "halyn/daemon_client/proxy_events.hpp"

#include "halyn/daemon_client/proxy_params.hpp"

namespace halyn_daemon_client::proxy {

Outcome<std::uint64_t> events_count(Client client) {
  return decoded(std::move(client), "events.count", Json(),
                 [](const Json& reply) { return unsigned_integer_from(ProxyErrc::event_count_not_u64, reply); });
}

Outcome<Json> events_retention(Client client, std::optional<Json> policy) {
  Json params;
  if (policy) {
    params = Json::object();
    params["policy"] = std::move(*policy);
  }
  return whole(std::move(client), "events.retention", std::move(params));
}

}  // namespace halyn_daemon_client::proxy
