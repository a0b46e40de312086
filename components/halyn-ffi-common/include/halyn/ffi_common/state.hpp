// The state methods: the daemon's key-value state, scoped to one tenant's
// keyspace when a non-empty tenant is given (halyn/daemon_client/proxy_state.hpp).
//
// Only setting a key and taking a snapshot fail. Reading a key, testing it
// and listing the keys answer a neutral value on every failure ("null",
// false, no keys): a caller cannot tell a missing key, a stored null and a
// failed request apart, and callers rely on these reads never raising. The
// failure text is dropped, since nothing here would show it to anyone.
//
// Thread-safety: as DaemonClient; the bodies keep no state.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "halyn/ffi_common/json_argument.hpp"
#include "halyn/ffi_common/runtime_calls.hpp"

namespace halyn_ffi_common::state {

using Tenant = std::optional<std::string>;

// "state.set" of the value read from the caller's text
// (`invalid_state_value_json`, nothing sent); the reply is dropped.
BridgeOutcome<void> set(Client client, std::string key, JsonArgument value, Tenant tenant);
// The key's value as compact JSON text; "null" on any failure.
BridgeOutcome<std::string> get(Client client, std::string key, Tenant tenant);
// Whether the daemon answered the JSON value true; false on any failure.
BridgeOutcome<bool> exists(Client client, std::string key, Tenant tenant);
// The keys in the daemon's order; none on any failure.
BridgeOutcome<std::vector<std::string>> keys(Client client, Tenant tenant);
// The whole snapshot.
BridgeOutcome<Json> snapshot(Client client, Tenant tenant);

}  // namespace halyn_ffi_common::state
