#include "halyn/external_agents/adapters/claude_code.hpp"

#include <fmt/format.h>

#include "file_probe.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/text.hpp"
#include "halyn/external_agents/health.hpp"
#include "key_names.hpp"

namespace halyn_external_agents::claude_code {

AuthKind probe_auth(const std::filesystem::path& home) {
  const auto dir = home / ".claude";
  std::optional<std::filesystem::path> file;
  for (const char* name : {".credentials.json", "auth.json"}) {
    if (file_probe::exists(dir / name)) {
      file = dir / name;
      break;
    }
  }
  if (!file) return file_probe::is_directory(dir) ? AuthKind::unknown : AuthKind::unauthenticated;
  auto keys = json_top_level_keys(*file);
  if (!keys) return AuthKind::unknown;
  if (key_names::any_contains(*keys, {"oauth", "account"})) return AuthKind::subscription;
  if (key_names::any_contains(*keys, {"apikey"}) || key_names::any_equals(*keys, "api_key")) return AuthKind::api_key;
  return AuthKind::unknown;
}

boost::asio::awaitable<ExternalAgentHealth> health_check(std::filesystem::path binary, ProbeServices services) {
  ExternalAgentHealth health = base_health(AdapterId::claude_code, *services.clock);
  std::vector<std::string> arguments = {"auth", "status"};
  StatusProbeResult probe = co_await run_status_probe(std::move(binary), std::move(arguments), services);
  if (!probe) {
    health.status = HealthStatus::network_error;
    health.reason = "status probe failed: " + probe.error().message;
    co_return health;
  }
  if (probe->exit_code != 0) {
    health.reason = fmt::format("`claude auth status` exited {}; stderr: {}", probe->exit_code,
                                halyn_core::trim_whitespace(probe->standard_error));
    co_return health;
  }
  auto parsed = halyn_core::json::parse(probe->standard_output);
  if (!parsed) {
    health.reason = fmt::format("could not parse `claude auth status` output ({}); stderr: {}",
                                parsed.error().message, probe->standard_error);
    co_return health;
  }
  health.details = std::move(*parsed);
  const bool logged_in = health.details.is_object() && health.details.contains("loggedIn") &&
                         health.details["loggedIn"].is_boolean() && health.details["loggedIn"].get<bool>();
  if (logged_in) {
    health.status = HealthStatus::ready;
  } else {
    health.status = HealthStatus::not_configured;
    health.reason = std::string(kNotLoggedInReason);
  }
  co_return health;
}

}  // namespace halyn_external_agents::claude_code
