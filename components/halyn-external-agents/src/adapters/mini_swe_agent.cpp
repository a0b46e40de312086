#include "halyn/external_agents/adapters/mini_swe_agent.hpp"

#include <set>
#include <system_error>

#include "file_probe.hpp"
#include "halyn/core/env.hpp"
#include "halyn/core/text.hpp"
#include "halyn/external_agents/detection.hpp"
#include "halyn/external_agents/health.hpp"

namespace halyn_external_agents::mini_swe_agent {

namespace {

namespace json = halyn_core::json;

constexpr bool is_ascii_alphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string_view trim_quotes(std::string_view text) {
  auto quote = [](char c) { return c == '"' || c == '\''; };
  while (!text.empty() && quote(text.front())) text.remove_prefix(1);
  while (!text.empty() && quote(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string> names_in(const std::set<std::string, std::less<>>& found) {
  std::vector<std::string> names;
  for (std::string_view key : kProviderKeys) {
    if (found.contains(key)) names.emplace_back(key);
  }
  return names;
}

}  // namespace

std::optional<std::string> parse_version(std::string_view text) {
  const auto pieces = halyn_core::split_whitespace(text);
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    if (halyn_core::ascii_lower(pieces[i]) != "version") continue;
    // The next piece is the value whatever it holds; the scan goes on after it.
    std::string_view value = pieces[++i];
    while (!value.empty() && !is_ascii_alphanumeric(value.front())) value.remove_prefix(1);
    while (!value.empty() && !is_ascii_alphanumeric(value.back())) value.remove_suffix(1);
    if (!value.empty() && value.front() >= '0' && value.front() <= '9') return std::string(value);
  }
  return std::nullopt;
}

void prepare_probe(halyn_core::ProcessSpec& command) {
  std::error_code error;
  std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  if (error) temporary = "/tmp";
  command.environment.remove.emplace_back("MSWEA_SILENT_STARTUP");
  command.environment.set.insert_or_assign("MSWEA_GLOBAL_CONFIG_DIR", (temporary / "halyn-mini-swe-agent-probe").string());
}

std::filesystem::path global_env_file(const std::filesystem::path& home) {
  if (auto configured = halyn_core::env_value("MSWEA_GLOBAL_CONFIG_DIR")) {
    return std::filesystem::path(*configured) / ".env";
  }
  return home / "Library" / "Application Support" / "mini-swe-agent" / ".env";
}

std::optional<std::string> env_file_key_names(std::string_view line) {
  line = halyn_core::trim_whitespace(line);
  if (line.empty() || line.starts_with('#')) return std::nullopt;
  if (line.starts_with("export ")) line.remove_prefix(7);
  const auto equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const std::string_view key = halyn_core::trim_whitespace(line.substr(0, equals));
  if (key.empty()) return std::nullopt;
  if (trim_quotes(halyn_core::trim_whitespace(line.substr(equals + 1))).empty()) return std::nullopt;
  return std::string(key);
}

ProviderKeys resolvable_provider_keys(const std::filesystem::path& home) {
  std::set<std::string, std::less<>> in_file;
  auto text = file_probe::read_file(global_env_file(home));
  if (text && halyn_core::is_utf8(*text)) {
    std::string_view rest = *text;
    while (!rest.empty()) {
      const auto feed = rest.find('\n');
      std::string_view line = rest.substr(0, feed);
      rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (auto key = env_file_key_names(line)) in_file.insert(std::move(*key));
    }
  }
  std::set<std::string, std::less<>> in_environment;
  for (std::string_view key : kProviderKeys) {
    auto value = halyn_core::env_value(std::string(key).c_str());
    if (value && !value->empty()) in_environment.emplace(key);
  }
  return ProviderKeys{.from_environment = names_in(in_environment), .in_global_env_file = names_in(in_file)};
}

AuthKind probe_auth(const std::filesystem::path& home) {
  const ProviderKeys keys = resolvable_provider_keys(home);
  return keys.from_environment.empty() && keys.in_global_env_file.empty() ? AuthKind::unauthenticated
                                                                          : AuthKind::api_key;
}

boost::asio::awaitable<ExternalAgentHealth> health_check(std::filesystem::path, ProbeServices services) {
  ExternalAgentHealth health = base_health(AdapterId::mini_swe_agent, *services.clock);
  auto home = home_dir();
  if (!home) {
    health.reason = std::string(kNoHomeReason);
    co_return health;
  }
  const ProviderKeys keys = resolvable_provider_keys(*home);
  health.details = json::Json::object();
  health.details["global_env_file"] = halyn_core::to_utf8_lossy(global_env_file(*home).native());
  health.details["keys_from_environment"] = keys.from_environment;
  health.details["keys_in_global_env_file"] = keys.in_global_env_file;
  health.details["probe"] = std::string(kProbeText);
  const bool found = !keys.from_environment.empty() || !keys.in_global_env_file.empty();
  health.status = found ? HealthStatus::ready : HealthStatus::not_configured;
  health.reason = std::string(found ? kKeyFoundReason : kNoKeyReason);
  co_return health;
}

}  // namespace halyn_external_agents::mini_swe_agent
