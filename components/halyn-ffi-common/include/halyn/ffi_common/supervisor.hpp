// The bridges of the supervised-agent functions, and the process-wide
// pieces they share.
//
// Route: every bridge first takes this process's supervisor (the one that
// holds the lock on "<state root>/agents.json.lock"), opening it on first
// use and keeping it for the life of the process; only when another process
// owns that lock does it send the matching "agents.*" request to the daemon
// instead, over one shared daemon client. Any other failure to open the
// supervisor is raised and nothing is sent. A failed opening is not
// remembered, so a process becomes the supervisor once the lock is free.
// Opening is serialised inside the process: two threads making the first
// call both take the in-process route.
//
// Reading requests ("agents.list", "agents.health", "agents.tail_log",
// "agents.wait") are plain calls; changing ones go with the host-management
// credential when "host-token" holds one. The listings fall back to a
// read-only view of the agent list when the daemon cannot be reached.
//
// Every answer is compact JSON; every failure a RuntimeError with the
// display text.
//
// Thread-safety: any number of calls at once on the runtime; the supervisor
// and the daemon client are shared by all of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "halyn/core/json.hpp"
#include "halyn/daemon_client/daemon_client.hpp"
#include "halyn/ffi_common/bridge_error.hpp"
#include "halyn/registry/managed_agents/records.hpp"
#include "halyn/registry/managed_agents/supervisor.hpp"

namespace halyn_ffi_common {

enum class SupervisorBridgeErrc {
  invalid_manifest_json,
  invalid_spec_json,
  invalid_signal,
  invalid_targets_json,
  invalid_status,
  invalid_timeout,
  invalid_poll,
  host_token_read,
  daemon_call,
};

constexpr std::string_view error_format(SupervisorBridgeErrc e) {
  switch (e) {
    case SupervisorBridgeErrc::invalid_manifest_json: return "invalid AgentManifest JSON: {}";
    case SupervisorBridgeErrc::invalid_spec_json: return "invalid AgentSpec JSON: {}";
    case SupervisorBridgeErrc::invalid_signal: return "invalid signal `{}`: {}";
    case SupervisorBridgeErrc::invalid_targets_json: return "invalid targets JSON (expected a string array): {}";
    case SupervisorBridgeErrc::invalid_status: return "invalid agent status `{}`: {}";
    case SupervisorBridgeErrc::invalid_timeout: return "invalid timeout_secs: must be finite and below 2^64 seconds";
    case SupervisorBridgeErrc::invalid_poll: return "invalid poll_ms: must be finite and below 2^64 seconds";
    case SupervisorBridgeErrc::host_token_read: return "read host-management token: {}";
    // The daemon client's text, unchanged.
    case SupervisorBridgeErrc::daemon_call: return "{}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(SupervisorBridgeErrc e) {
  switch (e) {
    case SupervisorBridgeErrc::host_token_read: return halyn_core::FailureClass::internal;
    case SupervisorBridgeErrc::daemon_call: return halyn_core::FailureClass::unavailable;
    default: return halyn_core::FailureClass::invalid_input;
  }
}

using SupervisorBridgeError = halyn_core::Error<SupervisorBridgeErrc>;

// Each is a RuntimeError with its display text.
BridgeError wrap_error(std::type_identity<BridgeErrc>, const SupervisorBridgeError& e);
BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_registry::managed_agents::SupervisorError& e);

}  // namespace halyn_ffi_common

namespace halyn_ffi_common::supervisor {

using halyn_core::json::Json;
using halyn_registry::managed_agents::Supervisor;

// This process's supervisor, opened on first use; the error of an opening
// that failed (`already_owned` when another process holds the lock).
halyn_core::Result<Supervisor, halyn_registry::managed_agents::SupervisorError> handle_or_locked();

// The process-wide client of the daemon route, apart from every runtime's.
std::shared_ptr<halyn_daemon_client::DaemonClient> daemon_singleton();

// The daemon's result as compact JSON, or the client's text.
BridgeOutcome<std::string> ws_call(std::string method, Json params);
// The same with the host-management credential when "host-token" holds
// one; without it a plain call, whose refusal for lack of the role names
// where the credential was looked for.
BridgeOutcome<std::string> ws_host_call(std::string method, Json params);

// ["running"] for none, blank text or an empty array.
BridgeResult<std::vector<halyn_registry::managed_agents::AgentStatus>> parse_targets(std::optional<std::string_view> targets_json);

// The agents as a JSON array, each with a text id given its
// "manifest_path", "log_path" and "stderr_log_path" under the directory of
// `manifest_path` ("." when it has none); keys sorted.
std::string serialize_list_with_locations(const std::vector<halyn_registry::managed_agents::ManagedAgent>& agents,
                                          const std::filesystem::path& manifest_path);

// Each (namespace, feature) pair as {"feature", "namespace"}.
Json missing_capabilities(const std::vector<std::pair<std::string, std::string>>& pairs);

BridgeOutcome<std::string> list();
BridgeOutcome<std::string> health();
BridgeOutcome<std::string> install(std::string manifest_json);
BridgeOutcome<std::string> upsert(std::string spec_json);
BridgeOutcome<std::string> start(std::string id);
BridgeOutcome<std::string> stop(std::string id, std::optional<std::string> signal);
BridgeOutcome<std::string> restart(std::string id);
BridgeOutcome<std::string> remove(std::string id);
BridgeOutcome<std::string> tail_log(std::string id, std::optional<std::uint32_t> n, std::optional<std::string> stream,
                                    std::optional<std::uint32_t> offset);
// Time-out max(x, 0) s (NaN as 0; 30 s when absent); poll max(x, 10) ms
// (NaN as 10; 200 ms when absent); either infinite or of 2^64 s or more is
// refused before the route is chosen.
BridgeOutcome<std::string> wait(std::string id, std::optional<std::string> targets_json,
                                std::optional<double> timeout_secs, std::optional<double> poll_ms);

}  // namespace halyn_ffi_common::supervisor
