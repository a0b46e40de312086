#include "halyn/external_agents/adapters/codex.hpp"

#include <fmt/format.h>

#include "file_probe.hpp"
#include "halyn/core/text.hpp"
#include "halyn/external_agents/health.hpp"
#include "key_names.hpp"

namespace halyn_external_agents::codex {

namespace json = halyn_core::json;

AuthKind probe_auth(const std::filesystem::path& home) {
  const auto dir = home / ".codex";
  const auto file = dir / "auth.json";
  if (!file_probe::exists(file)) return file_probe::is_directory(dir) ? AuthKind::unknown : AuthKind::unauthenticated;
  auto keys = json_top_level_keys(file);
  if (!keys) return AuthKind::unknown;
  if (key_names::any_contains(*keys, {"token", "chatgpt", "session"})) return AuthKind::subscription;
  if (key_names::any_contains(*keys, {"openai_api_key", "api_key", "apikey"})) return AuthKind::api_key;
  return AuthKind::unknown;
}

boost::asio::awaitable<ExternalAgentHealth> health_check(std::filesystem::path binary, ProbeServices services) {
  ExternalAgentHealth health = base_health(AdapterId::codex, *services.clock);
  std::vector<std::string> arguments = {"login", "status"};
  StatusProbeResult probe = co_await run_status_probe(std::move(binary), std::move(arguments), services);
  if (!probe) {
    health.status = HealthStatus::network_error;
    health.reason = "status probe failed: " + probe.error().message;
    co_return health;
  }
  const std::string combined = std::string(halyn_core::trim_whitespace(probe->standard_output)) + "\n" +
                               std::string(halyn_core::trim_whitespace(probe->standard_error));
  const std::string raw(halyn_core::trim_whitespace(combined));
  const std::string lower = halyn_core::ascii_lower(combined);
  auto says = [&lower](std::string_view text) { return lower.find(text) != std::string::npos; };
  if (probe->exit_code == 0 && says("logged in") && !says("not logged in")) {
    const char* method = says("chatgpt") ? "ChatGPT" : says("api key") ? "API key" : "Unknown";
    health.status = HealthStatus::ready;
    health.details = json::Json::object();
    health.details["method"] = method;
    health.details["raw"] = raw;
  } else if (says("not logged in") || says("logged out")) {
    health.status = HealthStatus::not_configured;
    health.details = json::Json::object();
    health.details["raw"] = raw;
    health.reason = std::string(kNotLoggedInReason);
  } else {
    health.reason = fmt::format("`codex login status` exited {}: {}", probe->exit_code, raw);
  }
  co_return health;
}

}  // namespace halyn_external_agents::codex
