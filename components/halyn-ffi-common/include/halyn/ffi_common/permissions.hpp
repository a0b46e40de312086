// The permission methods: the standing tier the daemon grants this
// connection and the daemon's durable permission grants (through the
// daemon), and the privacy-permission status of this machine (in process).
//
// The tier word is passed on as given and as received: whether a word or a
// raise is accepted is the daemon's decision (it gates raises to the host).
// The grant methods are host-management calls, with that call's checks and
// its errors: the daemon's answer stays whole (`daemon_rpc_error`).
//
// The privacy-permission bodies are synchronous, on the calling thread:
// they answer a JSON value, or fail with a RuntimeError whose text is the
// structured error object {"code":…,"message":…}. The calendar status waits
// for the EventKit helper (bounded by the calendar backend); the other
// checks are file lookups and system calls. None of them prompts.
//
// Thread-safety: as DaemonClient; the bodies keep no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "halyn/core/error_object.hpp"
#include "halyn/core/json.hpp"
#include "halyn/ffi_common/bridge_error.hpp"
#include "halyn/permissions/permissions.hpp"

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

// The domain of that exact name, or {"code":"invalid_domain","message":
// "unknown permission domain: {name}"}.
halyn_core::Result<halyn_permissions::Domain, halyn_core::ErrorObject> parse_domain(std::string_view name);
// {"code": error_code(kind), "message": display text} as compact text.
std::string err_json(const halyn_permissions::PermissionError& error);

// {"domain", "status", "target_bundle_id" (null when not given)}. Calendar
// reports the calendar backend's authorization text, whatever it is.
BridgeResult<halyn_core::json::Json> status(std::string_view domain, std::optional<std::string> target_bundle_id);
// As `status`, but calendar goes through the checks like every domain (and
// reads not_determined). Shows no prompt and changes nothing.
BridgeResult<halyn_core::json::Json> request(std::string_view domain, std::optional<std::string> target_bundle_id);
// {"domain", "fix" (null when none), "message", "status", "target_bundle_id"}.
BridgeResult<halyn_core::json::Json> explain(std::string_view domain, std::optional<std::string> target_bundle_id);
// {"domains": the ten names in order}.
BridgeResult<halyn_core::json::Json> domains();

}  // namespace halyn_ffi_common::permissions
