#include "halyn/external_agents/adapters/gemini.hpp"

#include "file_probe.hpp"
#include "halyn/external_agents/detection.hpp"
#include "halyn/external_agents/health.hpp"
#include "key_names.hpp"

namespace halyn_external_agents::gemini {

AuthKind probe_auth(const std::filesystem::path& home) {
  const auto dir = home / ".gemini";
  const auto oauth = dir / "oauth_creds.json";
  if (file_probe::exists(oauth)) {
    auto keys = json_top_level_keys(oauth);
    if (!keys) return AuthKind::unknown;
    return key_names::any_contains(*keys, {"refresh_token", "access_token"}) ? AuthKind::subscription
                                                                              : AuthKind::unknown;
  }
  const auto settings = dir / "settings.json";
  if (file_probe::exists(settings)) {
    auto keys = json_top_level_keys(settings);
    if (!keys) return AuthKind::unknown;
    if (key_names::any_contains(*keys, {"api_key"}) || key_names::any_equals(*keys, "apikey")) return AuthKind::api_key;
  }
  return file_probe::is_directory(dir) ? AuthKind::unknown : AuthKind::unauthenticated;
}

boost::asio::awaitable<ExternalAgentHealth> health_check(std::filesystem::path, ProbeServices services) {
  ExternalAgentHealth health = base_health(AdapterId::gemini, *services.clock);
  auto home = home_dir();
  if (!home) {
    health.reason = std::string(kNoHomeReason);
    co_return health;
  }
  switch (probe_auth(*home)) {
    case AuthKind::subscription:
    case AuthKind::api_key: health.status = HealthStatus::ready; break;
    case AuthKind::unknown: health.status = HealthStatus::unknown; break;
    case AuthKind::unauthenticated: health.status = HealthStatus::not_configured; break;
  }
  health.reason = std::string(kFileShapeReason);
  co_return health;
}

}  // namespace halyn_external_agents::gemini
