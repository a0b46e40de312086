// The records of the coding-agent tools this system finds and checks:
// `ExternalAgentSpec` (one detected tool) and `ExternalAgentHealth` (one
// readiness check), with the vocabularies they carry.
//
// Both are plain values, written as compact JSON for the host with their
// members in declaration order; absent optional members are left out. They
// are never read back from JSON. An agent record whose execution is unusable always
// carries a `not_executable` health record with the same reason and time
// (detection keeps this true).
//
// Thread-safety: plain values; the writers are pure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "halyn/core/error.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/record.hpp"

namespace halyn_external_agents {

enum class AgentsErrc { invalid_path_text };

constexpr std::string_view error_format(AgentsErrc e) {
  switch (e) {
    case AgentsErrc::invalid_path_text: return "path contains invalid UTF-8 characters";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(AgentsErrc e) {
  switch (e) {
    case AgentsErrc::invalid_path_text: return halyn_core::FailureClass::invalid_input;
  }
  return halyn_core::FailureClass::internal;
}

using AgentsError = halyn_core::Error<AgentsErrc>;

// The four tools, in the order of the adapter table.
enum class AdapterId : std::uint8_t { claude_code, codex, gemini, mini_swe_agent };

// The id of the agent everywhere ("claude-code", "codex", "gemini",
// "mini-swe-agent"): record ids, pinning variables, cache keys.
std::string_view as_wire(AdapterId id);
// "Claude Code", "Codex CLI", "Gemini CLI", "mini-swe-agent (baseline)".
std::string_view display_name(AdapterId id);
// Exact, case-sensitive match of the whole text with a wire id.
std::optional<AdapterId> from_wire(std::string_view text);

// How a tool is signed in (judged from file shapes and key names only).
enum class AuthKind : std::uint8_t { subscription, api_key, unknown, unauthenticated };

inline const auto& json_enum(std::type_identity<AuthKind>) {
  static const halyn_core::json::Enumeration<AuthKind> e({{AuthKind::subscription, "subscription"},
                                                          {AuthKind::api_key, "api_key"},
                                                          {AuthKind::unknown, "unknown"},
                                                          {AuthKind::unauthenticated, "unauthenticated"}});
  return e;
}

// "expired" belongs to the vocabulary; no check reports it.
enum class HealthStatus : std::uint8_t { ready, not_configured, expired, network_error, unknown, not_executable };

inline const auto& json_enum(std::type_identity<HealthStatus>) {
  static const halyn_core::json::Enumeration<HealthStatus> e({{HealthStatus::ready, "ready"},
                                                              {HealthStatus::not_configured, "not_configured"},
                                                              {HealthStatus::expired, "expired"},
                                                              {HealthStatus::network_error, "network_error"},
                                                              {HealthStatus::unknown, "unknown"},
                                                              {HealthStatus::not_executable, "not_executable"}});
  return e;
}

// What a tool can do, from the adapter table; nothing probes it.
struct Capabilities {
  bool tool_use = false;
  bool mcp = false;
  bool hooks = false;
  bool sessions = false;
  bool streaming = false;
  bool images = false;
  friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

inline const auto& json_record(std::type_identity<Capabilities>) {
  using namespace halyn_core::json;
  static const Record<Capabilities> r("Capabilities", {
                                                          field("tool_use", &Capabilities::tool_use),
                                                          field("mcp", &Capabilities::mcp),
                                                          field("hooks", &Capabilities::hooks),
                                                          field("sessions", &Capabilities::sessions),
                                                          field("streaming", &Capabilities::streaming),
                                                          field("images", &Capabilities::images),
                                                      });
  return r;
}

struct Runnable {
  friend bool operator==(const Runnable&, const Runnable&) = default;
};

// The tool was found but cannot be executed.
struct Unusable {
  std::string reason;
  // Seconds since the Unix epoch.
  std::uint64_t checked_at = 0;
  friend bool operator==(const Unusable&, const Unusable&) = default;
};

inline const auto& json_record(std::type_identity<Runnable>) {
  static const halyn_core::json::Record<Runnable> r("variant ExecutableStatus::Runnable", {});
  return r;
}

inline const auto& json_record(std::type_identity<Unusable>) {
  using namespace halyn_core::json;
  static const Record<Unusable> r("variant ExecutableStatus::Unusable", {
                                                                            field("reason", &Unusable::reason),
                                                                            field("checked_at", &Unusable::checked_at),
                                                                        });
  return r;
}

// {"state":"runnable"} or {"state":"unusable","reason":…,"checked_at":…}.
struct ExecutableStatus : std::variant<Runnable, Unusable> {
  using variant::variant;
};

inline const auto& json_tagged(std::type_identity<ExecutableStatus>) {
  using namespace halyn_core::json;
  static const Tagged<ExecutableStatus> t("ExecutableStatus", "state",
                                          {alternative<Runnable>("runnable"), alternative<Unusable>("unusable")});
  return t;
}

struct ExternalAgentHealth {
  // Wire id of the adapter.
  std::string id;
  HealthStatus status = HealthStatus::unknown;
  // Facts of the probe; an object (empty when the probe has none).
  halyn_core::json::Json details = halyn_core::json::Json::object();
  std::optional<std::string> reason;
  // Seconds since the Unix epoch when the check began.
  std::uint64_t checked_at = 0;
};

inline const auto& json_record(std::type_identity<ExternalAgentHealth>) {
  using namespace halyn_core::json;
  static const Record<ExternalAgentHealth> r("ExternalAgentHealth", {
                                                                        field("id", &ExternalAgentHealth::id),
                                                                        field("status", &ExternalAgentHealth::status),
                                                                        field("details", &ExternalAgentHealth::details),
                                                                        field("reason", &ExternalAgentHealth::reason),
                                                                        field("checked_at", &ExternalAgentHealth::checked_at),
                                                                    });
  return r;
}

struct ExternalAgentSpec {
  // Wire id and display name of the adapter.
  std::string id;
  std::string display_name;
  // The executable detection chose, as found (links not resolved).
  std::filesystem::path binary_path;
  std::optional<std::string> version;
  AuthKind auth_kind = AuthKind::unknown;
  Capabilities capabilities;
  // Seconds since the Unix epoch when the record was built.
  std::uint64_t detected_at = 0;
  std::optional<ExternalAgentHealth> health;
  ExecutableStatus execution;
};

inline const auto& json_record(std::type_identity<ExternalAgentSpec>) {
  using namespace halyn_core::json;
  static const Record<ExternalAgentSpec> r(
      "ExternalAgentSpec", {
                               field("id", &ExternalAgentSpec::id),
                               field("display_name", &ExternalAgentSpec::display_name),
                               field("binary_path", &ExternalAgentSpec::binary_path),
                               field("version", &ExternalAgentSpec::version),
                               field("auth_kind", &ExternalAgentSpec::auth_kind),
                               field("capabilities", &ExternalAgentSpec::capabilities),
                               field("detected_at", &ExternalAgentSpec::detected_at),
                               field("health", &ExternalAgentSpec::health),
                               field("execution", &ExternalAgentSpec::execution),
                           });
  return r;
}

// Compact JSON of one record or a list; a `binary_path` that is not UTF-8
// fails with "path contains invalid UTF-8 characters".
halyn_core::Result<std::string, AgentsError> write_spec(const ExternalAgentSpec& spec);
halyn_core::Result<std::string, AgentsError> write_specs(const std::vector<ExternalAgentSpec>& specs);
std::string write_health(const ExternalAgentHealth& health);
std::string write_healths(const std::vector<ExternalAgentHealth>& healths);

}  // namespace halyn_external_agents
