// The records the agent supervisor keeps and hands out, and the list it keeps
// in "agents.json".
//
// `AgentSpec` is what to run for one agent and how to restart it; it is read
// from JSON text or from a parsed value (an object, or an array holding the
// members in declared order: the first four present, at most fourteen), with
// the defaults of its initialisers. `ManagedAgent` is an `AgentSpec` with
// the agent's live state, written as compact text (members in declared
// order) or as a JSON value (whose objects keep their keys sorted).
// `AgentHealth` and `LogTail` are only written. `Manifest` is the content of
// "agents.json" (agents_file.hpp reads and writes the file).
//
// Enumerations are written as their lower_snake_case names and read from the
// exact name, or from an object holding the name with the value null.
//
// Thread-safety: plain values; the declarations may be used from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/context/work_context.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/record.hpp"

namespace halyn_registry::managed_agents {

enum class RestartPolicy { never, on_failure, always };

inline const auto& json_enum(std::type_identity<RestartPolicy>) {
  static const halyn_core::json::Enumeration<RestartPolicy> e(
      {{RestartPolicy::never, "never"}, {RestartPolicy::on_failure, "on_failure"}, {RestartPolicy::always, "always"}});
  return e;
}

enum class AgentStatus { stopped, starting, running, backoff, errored };

inline const auto& json_enum(std::type_identity<AgentStatus>) {
  static const halyn_core::json::Enumeration<AgentStatus> e({{AgentStatus::stopped, "stopped"},
                                                             {AgentStatus::starting, "starting"},
                                                             {AgentStatus::running, "running"},
                                                             {AgentStatus::backoff, "backoff"},
                                                             {AgentStatus::errored, "errored"}});
  return e;
}

// "Stopped", "Starting", ...: how error texts show a status.
std::string_view status_display_name(AgentStatus status);

struct AgentSpec {
  std::optional<halyn_context::WorkContext> work_context;
  // Passes the peer-name rule before it is stored.
  std::string id;
  std::string name;
  // An absolute path that passes validate_command before it is stored.
  std::string command;
  std::vector<std::string> args;
  std::optional<std::string> cwd;
  std::map<std::string, std::string> env;
  RestartPolicy restart = RestartPolicy::on_failure;
  std::uint32_t max_restarts = 10;
  std::uint64_t backoff_secs = 5;
  bool auto_start = false;
  // Empty means none; the agent table mints one on upsert.
  std::string token;
  // Agent-usable daemon methods, sorted and without repeats once stored.
  std::optional<std::vector<std::string>> method_allowlist;
  std::vector<std::string> capabilities;

  friend bool operator==(const AgentSpec&, const AgentSpec&) = default;
};

// An agent's `AgentSpec` with its live state.
struct ManagedAgent : AgentSpec {
  AgentStatus status = AgentStatus::stopped;
  std::optional<std::uint32_t> pid;
  std::optional<std::int32_t> last_exit_code;
  std::uint32_t restart_count = 0;
  // Whole seconds since the Unix epoch.
  std::optional<std::int64_t> started_at;
  // A live instance that keeps the supervisor from spawning another.
  std::optional<std::int32_t> blocked_by_pid;
};

struct AgentHealth {
  std::string id;
  std::string command;
  bool ok = false;
  // The error's display text when not ok.
  std::optional<std::string> reason;
};

struct LogTail {
  std::vector<std::string> lines;
  std::vector<std::string> stdout_lines;
  std::vector<std::string> stderr_lines;
  std::uint64_t stdout_total = 0;
  std::uint64_t stderr_total = 0;
  std::string stdout_path;
  std::string stderr_path;
  bool more = false;
};

// The content of "agents.json".
struct Manifest {
  std::vector<AgentSpec> agents;
};

namespace detail {

using halyn_core::json::field;
using halyn_core::json::FieldInfo;

// A field of AgentSpec declared for a record T derived from it.
template <class T, class M>
auto spec_field(std::string_view key, M AgentSpec::*member) {
  return field(key, static_cast<M T::*>(member));
}

// AgentSpec's fields in declared order, for AgentSpec and for records that
// put them at their own top level.
template <class T>
std::vector<FieldInfo<T>> agent_spec_fields() {
  return {
      spec_field<T>("work_context", &AgentSpec::work_context),
      spec_field<T>("id", &AgentSpec::id),
      spec_field<T>("name", &AgentSpec::name),
      spec_field<T>("command", &AgentSpec::command),
      spec_field<T>("args", &AgentSpec::args).or_default(),
      spec_field<T>("cwd", &AgentSpec::cwd).null_when_none(),
      spec_field<T>("env", &AgentSpec::env).or_default(),
      spec_field<T>("restart", &AgentSpec::restart).or_default(),
      spec_field<T>("max_restarts", &AgentSpec::max_restarts).or_default(),
      spec_field<T>("backoff_secs", &AgentSpec::backoff_secs).or_default(),
      spec_field<T>("auto_start", &AgentSpec::auto_start).or_default(),
      spec_field<T>("token", &AgentSpec::token).or_default(),
      spec_field<T>("method_allowlist", &AgentSpec::method_allowlist),
      spec_field<T>("capabilities", &AgentSpec::capabilities).or_default(),
  };
}

}  // namespace detail

inline const auto& json_record(std::type_identity<AgentSpec>) {
  static const halyn_core::json::Record<AgentSpec> record("AgentSpec", detail::agent_spec_fields<AgentSpec>());
  return record;
}

inline const auto& json_record(std::type_identity<ManagedAgent>) {
  using halyn_core::json::field;
  static const halyn_core::json::Record<ManagedAgent> record("ManagedAgent", [] {
    auto fields = detail::agent_spec_fields<ManagedAgent>();
    fields.push_back(field("status", &ManagedAgent::status));
    fields.push_back(field("pid", &ManagedAgent::pid).null_when_none());
    fields.push_back(field("last_exit_code", &ManagedAgent::last_exit_code).null_when_none());
    fields.push_back(field("restart_count", &ManagedAgent::restart_count).or_default());
    fields.push_back(field("started_at", &ManagedAgent::started_at).null_when_none());
    fields.push_back(field("blocked_by_pid", &ManagedAgent::blocked_by_pid));
    return fields;
  }());
  return record;
}

inline const auto& json_record(std::type_identity<AgentHealth>) {
  using halyn_core::json::field;
  static const halyn_core::json::Record<AgentHealth> record(
      "AgentHealth", {field("id", &AgentHealth::id), field("command", &AgentHealth::command),
                      field("ok", &AgentHealth::ok), field("reason", &AgentHealth::reason)});
  return record;
}

inline const auto& json_record(std::type_identity<LogTail>) {
  using halyn_core::json::field;
  static const halyn_core::json::Record<LogTail> record(
      "LogTail", {field("lines", &LogTail::lines), field("stdout", &LogTail::stdout_lines),
                  field("stderr", &LogTail::stderr_lines), field("stdout_total", &LogTail::stdout_total),
                  field("stderr_total", &LogTail::stderr_total), field("stdout_path", &LogTail::stdout_path),
                  field("stderr_path", &LogTail::stderr_path), field("more", &LogTail::more)});
  return record;
}

inline const auto& json_record(std::type_identity<Manifest>) {
  using halyn_core::json::field;
  static const halyn_core::json::Record<Manifest> record("Manifest",
                                                         {field("agents", &Manifest::agents).or_default()});
  return record;
}

// Compact JSON text of one agent, members in declared order.
std::string write_managed_agent(const ManagedAgent& agent);
// The agent as a value inside a larger document; its objects' keys sorted.
halyn_core::json::Json managed_agent_value(const ManagedAgent& agent);
// Compact JSON text of the health listing.
std::string write_health(const std::vector<AgentHealth>& health);
std::string write_log_tail(const LogTail& tail);

}  // namespace halyn_registry::managed_agents
