// The permission methods that go through the daemon: the standing tier the
// daemon grants this connection, and the daemon's durable permission grants.
//
// The tier word is passed on as given and as received: whether a word or a
// raise is accepted is the daemon's decision (it gates raises to the host).
// The grant methods are host-management calls, with that call's checks and
// its errors: the daemon's answer stays whole (`daemon_rpc_error`).
//
// Thread-safety: as DaemonClient; the bodies keep no state.
#pragma once

#include <string>

#include "halyn/ffi_common/json_argument.hpp"
#include "halyn/ffi_common/runtime_calls.hpp"

namespace halyn_ffi_common::permissions {

// "permission.get_tier" with {}: the tier word the daemon holds.
BridgeOutcome<std::string> get_tier(Client client);
// "permission.set_tier" with {"tier": tier}: the tier word the daemon now holds.
BridgeOutcome<std::string> set_tier(Client client, std::string tier);

// "agent_permissions.list_grants" and "agent_permissions.revoke_grant" with
// the params given, through `daemon_call_host_management`.
BridgeOutcome<Json> list_grants(Client client, JsonArgument params);
BridgeOutcome<Json> revoke_grant(Client client, JsonArgument params);

}  // namespace halyn_ffi_common::permissions
