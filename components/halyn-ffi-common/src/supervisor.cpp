#include "halyn/ffi_common/supervisor.hpp"

#include <chrono>
#include <cmath>
#include <mutex>

#include "halyn/core/json_access.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/text.hpp"
#include "halyn/daemon_client/auth_token.hpp"
#include "halyn/daemon_client/host_management.hpp"
#include "halyn/proto/version.hpp"
#include "halyn/registry/install.hpp"
#include "halyn/registry/managed_agents/checks.hpp"

namespace halyn_ffi_common {

BridgeError wrap_error(std::type_identity<BridgeErrc>, const SupervisorBridgeError& e) {
  return BridgeError(BridgeErrc::runtime_error, e.message);
}

BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_registry::managed_agents::SupervisorError& e) {
  return BridgeError(BridgeErrc::runtime_error, e.message);
}

}  // namespace halyn_ffi_common

namespace halyn_ffi_common::supervisor {

namespace {

namespace json = halyn_core::json;
using halyn_core::fail;
using halyn_registry::managed_agents::AgentStatus;
using halyn_registry::managed_agents::ManagedAgent;
using halyn_registry::managed_agents::SupervisorErrc;
using halyn_registry::managed_agents::SupervisorError;

constexpr std::string_view kLogTarget = "halyn_ffi_common::supervisor";
// 2^64, the first number of seconds refused as a time-out.
constexpr double kSecondsBound = 18446744073709551616.0;

struct SupervisorCell {
  std::mutex opening;
  std::optional<Supervisor> supervisor;
};

SupervisorCell& cell() {
  // Never destroyed: the supervisor's lock lasts until the process ends.
  static auto* held = new SupervisorCell;
  return *held;
}

// This process's supervisor, or none when another process holds the lock
// and the daemon is asked instead.
BridgeResult<std::optional<Supervisor>> route() {
  auto held = handle_or_locked();
  if (held) return std::optional<Supervisor>(std::move(*held));
  if (held.error().kind == SupervisorErrc::already_owned) return std::optional<Supervisor>();
  return std::unexpected(wrap_error(std::type_identity<BridgeErrc>{}, held.error()));
}

Json id_params(std::string_view id) {
  Json params = Json::object();
  params["id"] = std::string(id);
  return params;
}

std::chrono::nanoseconds to_duration(double seconds) {
  const double nanoseconds = seconds * 1e9;
  if (nanoseconds >= static_cast<double>(std::chrono::nanoseconds::max().count())) return std::chrono::nanoseconds::max();
  return std::chrono::nanoseconds(std::llround(nanoseconds));
}

template <class T>
BridgeResult<std::string> written(const T& value) {
  return json::write(value);
}

}  // namespace

halyn_core::Result<Supervisor, SupervisorError> handle_or_locked() {
  SupervisorCell& held = cell();
  std::lock_guard guard(held.opening);
  if (held.supervisor) return *held.supervisor;
  HALYN_ASSIGN_OR_RETURN(Supervisor opened, Supervisor::user_default());
  held.supervisor.emplace(std::move(opened));
  return *held.supervisor;
}

std::shared_ptr<halyn_daemon_client::DaemonClient> daemon_singleton() {
  static auto* client = new std::shared_ptr<halyn_daemon_client::DaemonClient>(halyn_daemon_client::DaemonClient::make());
  return *client;
}

BridgeOutcome<std::string> ws_call(std::string method, Json params) {
  auto answer = co_await daemon_singleton()->call(std::move(method), std::move(params));
  if (!answer) co_return fail(SupervisorBridgeErrc::daemon_call, answer.error().display());
  co_return json::write(*answer);
}

BridgeOutcome<std::string> ws_host_call(std::string method, Json params) {
  auto token = halyn_daemon_client::read_host_token_file();
  if (!token) co_return fail(SupervisorBridgeErrc::host_token_read, token.error().message);
  if (*token) {
    auto answer = co_await halyn_daemon_client::call_host_management(daemon_singleton(), std::move(method),
                                                                     std::move(params));
    if (!answer) co_return fail(SupervisorBridgeErrc::daemon_call, answer.error().display());
    co_return json::write(*answer);
  }
  auto answer = co_await daemon_singleton()->call(std::move(method), std::move(params));
  if (!answer) {
    co_return fail(SupervisorBridgeErrc::daemon_call,
                   halyn_daemon_client::with_missing_host_token_remediation(answer.error().display()));
  }
  co_return json::write(*answer);
}

BridgeResult<std::vector<AgentStatus>> parse_targets(std::optional<std::string_view> targets_json) {
  const std::string_view text = halyn_core::trim_whitespace(targets_json.value_or(""));
  if (text.empty()) return std::vector<AgentStatus>{AgentStatus::running};
  auto names = json::read<std::vector<std::string>>(text);
  if (!names) return fail(SupervisorBridgeErrc::invalid_targets_json, names.error().message);
  if (names->empty()) return std::vector<AgentStatus>{AgentStatus::running};
  std::vector<AgentStatus> targets;
  for (const std::string& name : *names) {
    auto status = json::read_value<AgentStatus>(Json(name));
    if (!status) return fail(SupervisorBridgeErrc::invalid_status, name, status.error().message);
    targets.push_back(*status);
  }
  return targets;
}

std::string serialize_list_with_locations(const std::vector<ManagedAgent>& agents,
                                          const std::filesystem::path& manifest_path) {
  Json listed = json::to_value(agents);
  // Joined as text once per agent: building three paths per agent showed in
  // the profile of a long listing. The root has no trailing separator, so
  // the texts are the joined paths'.
  const std::filesystem::path root = manifest_path.has_parent_path() ? manifest_path.parent_path() : ".";
  std::string base = halyn_core::to_utf8_lossy(root.native());
  if (!base.ends_with('/')) base += '/';
  for (Json& agent : listed) {
    if (!agent.is_object()) continue;
    const Json* id = json::member(agent, "id");
    if (id == nullptr) id = json::member_path(agent, {"spec", "id"});
    const auto name = json::string_of(id);
    if (!name) continue;
    const std::string kept = halyn_core::to_utf8_lossy(*name);
    agent["manifest_path"] = base + "agents/" + kept + "/manifest.toml";
    agent["log_path"] = base + "logs/" + kept + ".stdout.log";
    agent["stderr_log_path"] = base + "logs/" + kept + ".stderr.log";
  }
  return json::write(listed);
}

Json missing_capabilities(const std::vector<std::pair<std::string, std::string>>& pairs) {
  Json entries = Json::array();
  for (const auto& [group, feature] : pairs) {
    Json entry = Json::object();
    entry["feature"] = feature;
    entry["namespace"] = group;
    entries.push_back(std::move(entry));
  }
  return entries;
}

BridgeOutcome<std::string> list() {
  HALYN_CO_ASSIGN_OR_RETURN(std::optional<Supervisor> supervisor, route());
  if (supervisor) {
    HALYN_CO_ASSIGN_OR_RETURN(const std::filesystem::path path, Supervisor::user_default_manifest_path());
    co_return serialize_list_with_locations(co_await supervisor->list(), path);
  }
  auto answer = co_await ws_call("agents.list", Json::object());
  if (answer) co_return answer;
  halyn_core::log::warn(kLogTarget, "daemon unreachable for agents.list; listing the agent list read-only",
                        {{"error", Json(answer.error().message)}});
  HALYN_CO_ASSIGN_OR_RETURN(const std::filesystem::path path, Supervisor::user_default_manifest_path());
  HALYN_CO_ASSIGN_OR_RETURN(const std::vector<ManagedAgent> agents, Supervisor::list_from_manifest(path));
  co_return serialize_list_with_locations(agents, path);
}

BridgeOutcome<std::string> health() {
  HALYN_CO_ASSIGN_OR_RETURN(std::optional<Supervisor> supervisor, route());
  if (supervisor) co_return written(co_await supervisor->health());
  auto answer = co_await ws_call("agents.health", Json::object());
  if (answer) co_return answer;
  halyn_core::log::warn(kLogTarget, "daemon unreachable for agents.health; checking the agent list read-only",
                        {{"error", Json(answer.error().message)}});
  HALYN_CO_ASSIGN_OR_RETURN(const std::filesystem::path path, Supervisor::user_default_manifest_path());
  HALYN_CO_ASSIGN_OR_RETURN(const auto checks, Supervisor::health_from_manifest(path));
  co_return written(checks);
}

BridgeOutcome<std::string> install(std::string manifest_json) {
  auto manifest = json::read<halyn_bundle::AgentManifest>(manifest_json);
  if (!manifest) co_return fail(SupervisorBridgeErrc::invalid_manifest_json, manifest.error().message);
  auto host = halyn_registry::install::HostCapabilities::daemon_default(halyn_proto::kClientVersion);
  HALYN_CO_ASSIGN_OR_RETURN(std::optional<Supervisor> supervisor, route());
  if (!supervisor) {
    auto value = json::parse(manifest_json);
    if (!value) co_return fail(SupervisorBridgeErrc::invalid_manifest_json, value.error().message);
    co_return co_await ws_host_call("agents.install", std::move(*value));
  }
  HALYN_CO_ASSIGN_OR_RETURN(auto installed, co_await supervisor->install_manifest(std::move(*manifest), std::move(host)));
  Json result = Json::object();
  result["agent"] = installed.second ? json::to_value(*installed.second) : Json(nullptr);
  result["report"] = Json::object();
  result["report"]["missingOptional"] = missing_capabilities(installed.first.missing_optional);
  co_return json::write(result);
}

BridgeOutcome<std::string> upsert(std::string spec_json) {
  auto value = json::parse(spec_json);
  if (!value) co_return fail(SupervisorBridgeErrc::invalid_spec_json, value.error().message);
  if (auto interpreter = json::string_of(json::member(*value, "interpreter"))) {
    HALYN_CO_ASSIGN_OR_RETURN(std::string command, halyn_registry::managed_agents::resolve_interpreter(*interpreter));
    (*value)["command"] = halyn_core::to_utf8_lossy(command);
  }
  HALYN_CO_ASSIGN_OR_RETURN(std::optional<Supervisor> supervisor, route());
  if (!supervisor) co_return co_await ws_host_call("agents.upsert", std::move(*value));
  auto spec = json::read_value<halyn_registry::managed_agents::AgentSpec>(*value);
  if (!spec) co_return fail(SupervisorBridgeErrc::invalid_spec_json, spec.error().message);
  HALYN_CO_ASSIGN_OR_RETURN(const ManagedAgent agent, co_await supervisor->upsert(std::move(*spec)));
  co_return written(agent);
}

BridgeOutcome<std::string> start(std::string id) {
  HALYN_CO_ASSIGN_OR_RETURN(std::optional<Supervisor> supervisor, route());
  if (!supervisor) co_return co_await ws_host_call("agents.start", id_params(id));
  HALYN_CO_ASSIGN_OR_RETURN(const ManagedAgent agent, co_await supervisor->start(std::move(id)));
  co_return written(agent);
}

BridgeOutcome<std::string> stop(std::string id, std::optional<std::string> signal) {
  HALYN_CO_ASSIGN_OR_RETURN(std::optional<Supervisor> supervisor, route());
  if (!supervisor) {
    Json params = id_params(id);
    if (signal) params["signal"] = *signal;
    co_return co_await ws_host_call("agents.stop", std::move(params));
  }
  auto how = halyn_registry::managed_agents::StopSignal::term;
  if (signal) {
    auto read = json::read_value<halyn_registry::managed_agents::StopSignal>(Json(*signal));
    if (!read) co_return fail(SupervisorBridgeErrc::invalid_signal, *signal, read.error().message);
    how = *read;
  }
  HALYN_CO_ASSIGN_OR_RETURN(const ManagedAgent agent, co_await supervisor->stop(std::move(id), how));
  co_return written(agent);
}

BridgeOutcome<std::string> restart(std::string id) {
  HALYN_CO_ASSIGN_OR_RETURN(std::optional<Supervisor> supervisor, route());
  if (!supervisor) co_return co_await ws_host_call("agents.restart", id_params(id));
  HALYN_CO_ASSIGN_OR_RETURN(const ManagedAgent agent, co_await supervisor->restart(std::move(id)));
  co_return written(agent);
}

BridgeOutcome<std::string> remove(std::string id) {
  HALYN_CO_ASSIGN_OR_RETURN(std::optional<Supervisor> supervisor, route());
  if (!supervisor) co_return co_await ws_host_call("agents.remove", id_params(id));
  HALYN_CO_ASSIGN_OR_RETURN(const bool removed, co_await supervisor->remove(std::move(id)));
  co_return std::string(removed ? R"({"removed":true})" : R"({"removed":false})");
}

BridgeOutcome<std::string> tail_log(std::string id, std::optional<std::uint32_t> n, std::optional<std::string> stream,
                                    std::optional<std::uint32_t> offset) {
  HALYN_CO_ASSIGN_OR_RETURN(std::optional<Supervisor> supervisor, route());
  if (!supervisor) {
    Json params = id_params(id);
    if (n) params["n"] = *n;
    if (stream) params["stream"] = *stream;
    if (offset) params["offset"] = *offset;
    co_return co_await ws_call("agents.tail_log", std::move(params));
  }
  HALYN_CO_ASSIGN_OR_RETURN(const halyn_registry::managed_agents::LogTail tail,
                            co_await supervisor->read_log(std::move(id), n, std::move(stream), offset));
  co_return written(tail);
}

BridgeOutcome<std::string> wait(std::string id, std::optional<std::string> targets_json,
                                std::optional<double> timeout_secs, std::optional<double> poll_ms) {
  HALYN_CO_ASSIGN_OR_RETURN(const std::vector<AgentStatus> targets, parse_targets(targets_json));
  const double timeout = timeout_secs ? (std::isnan(*timeout_secs) ? 0.0 : std::max(*timeout_secs, 0.0)) : 30.0;
  if (std::isinf(timeout) || timeout >= kSecondsBound) co_return fail(SupervisorBridgeErrc::invalid_timeout);
  const double poll = poll_ms ? (std::isnan(*poll_ms) ? 10.0 : std::max(*poll_ms, 10.0)) : 200.0;
  if (std::isinf(poll) || poll / 1000.0 >= kSecondsBound) co_return fail(SupervisorBridgeErrc::invalid_poll);

  HALYN_CO_ASSIGN_OR_RETURN(std::optional<Supervisor> supervisor, route());
  if (!supervisor) {
    Json params = id_params(id);
    params["targets"] = json::to_value(targets);
    params["timeout_secs"] = timeout;
    params["poll_ms"] = static_cast<std::uint64_t>(poll);
    co_return co_await ws_call("agents.wait", std::move(params));
  }
  HALYN_CO_ASSIGN_OR_RETURN(const ManagedAgent agent, co_await supervisor->wait_for(std::move(id), targets,
                                                                                    to_duration(timeout),
                                                                                    to_duration(poll / 1000.0)));
  co_return written(agent);
}

}  // namespace halyn_ffi_common::supervisor
