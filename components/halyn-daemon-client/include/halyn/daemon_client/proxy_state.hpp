// Proxies of the daemon's key-value state.
//
// Every params object passes through `state_params` (proxy_params.hpp): a
// non-empty tenant scopes the request to that tenant's keyspace, untrimmed;
// no tenant, or an empty one, addresses the unscoped keys. The snapshot and
// the key list send {} or {"tenant_id"}, never null.
//
// Thread-safety: as DaemonClient; the proxies keep no state.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "halyn/daemon_client/proxy_frame.hpp"

namespace halyn_daemon_client::proxy {

using Tenant = std::optional<std::string>;

// "state.set" of {"key", "value"}; the reply is dropped.
Outcome<void> state_set(Client client, std::string key, Json value, Tenant tenant);
// "state.get": the result, whatever the daemon holds for the key.
Outcome<Json> state_get(Client client, std::string key, Tenant tenant);
// "state.exists": true only for the JSON value true.
Outcome<bool> state_exists(Client client, std::string key, Tenant tenant);
// "state.snapshot": the whole result.
Outcome<Json> state_snapshot(Client client, Tenant tenant);
// "state.keys": the result read as an array of strings (`state_keys_from`).
Outcome<std::vector<std::string>> state_keys(Client client, Tenant tenant);

}  // namespace halyn_daemon_client::proxy
