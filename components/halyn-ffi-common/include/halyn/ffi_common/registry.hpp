// The bridges of the agent registry (halyn/registry/agent_registry.hpp):
// each opens the registry, does one thing and answers compact JSON, or fails
// with a RuntimeError carrying the registry's display text.
//
// `registry_path`, when given, is the registry directory itself; it and its
// missing parents are created on every call. Without it the per-user
// registry under the state root is used (created when missing). A malformed
// `entry_json` is refused before anything touches the file system.
//
// Synchronous, on the calling thread; no state between calls. Calls from
// several threads or processes may share one registry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "halyn/ffi_common/bridge_error.hpp"
#include "halyn/registry/agent_registry.hpp"

namespace halyn_ffi_common {

// A registry failure is a RuntimeError with its display text.
BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_registry::RegistryError& e);

}  // namespace halyn_ffi_common

namespace halyn_ffi_common::registry {

// The registry on `registry_path` (created with its parents), or the
// per-user one.
BridgeResult<halyn_registry::AgentRegistry> open(std::optional<std::string_view> registry_path);

// "null"; "invalid AgentEntry JSON: {}" for an entry that does not read.
BridgeResult<std::string> register_agent(std::string_view entry_json, std::optional<std::string_view> registry_path);
// {"refreshed":true} or {"refreshed":false} when the name has no entry.
BridgeResult<std::string> agent_heartbeat(std::string_view name, std::optional<std::string_view> registry_path);
// "null", also when there was no entry.
BridgeResult<std::string> unregister_agent(std::string_view name, std::optional<std::string_view> registry_path);
// The entries, sorted by name.
BridgeResult<std::string> list_agents(std::optional<std::string_view> registry_path);
// The names of the removed entries, in ascending order.
BridgeResult<std::string> reap_stale_agents(std::uint64_t max_age_secs,
                                            std::optional<std::string_view> registry_path);

}  // namespace halyn_ffi_common::registry
