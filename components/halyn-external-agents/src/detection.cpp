#include "halyn/external_agents/detection.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "file_probe.hpp"
#include "halyn/core/env.hpp"
#include "halyn/core/first_of.hpp"
#include "halyn/core/text.hpp"

namespace halyn_external_agents {

namespace {

constexpr std::string_view kDanglingText =
    "dangling symlink \u2014 the target no longer exists ({}); an app bundle it pointed into was probably moved or "
    "updated";
constexpr std::string_view kKilledText =
    "killed by signal {} \u2014 binary was killed at exec; on macOS this is usually Gatekeeper quarantine (check "
    "`xattr -l <path>` for com.apple.quarantine)";

// What one adapter's search has found so far; each is set at most once.
struct Search {
  std::optional<std::pair<std::filesystem::path, std::optional<std::string>>> accepted;
  std::optional<std::filesystem::path> fallback;
  std::optional<std::pair<std::filesystem::path, std::string>> first_failure;
};

ExternalAgentSpec spec_of(const AgentAdapter& adapter, const std::filesystem::path& home, const ProbeServices& services) {
  ExternalAgentSpec spec;
  spec.id = std::string(as_wire(adapter.id));
  spec.display_name = std::string(display_name(adapter.id));
  spec.auth_kind = adapter.probe_auth(home);
  spec.capabilities = adapter.capabilities;
  spec.detected_at = now_secs(*services.clock);
  return spec;
}

}  // namespace

boost::asio::awaitable<std::vector<ExternalAgentSpec>> detect(ProbeServices services) {
  std::string path_var = halyn_core::env_text("PATH").value_or("");
  std::filesystem::path home = home_dir().value_or("/");
  co_return co_await detect_with_paths(std::move(path_var), std::move(home), services);
}

boost::asio::awaitable<std::vector<ExternalAgentSpec>> detect_with_paths(std::string path_var,
                                                                         std::filesystem::path home,
                                                                         ProbeServices services) {
  std::vector<std::string> prefixes = production_scratch_prefixes();
  co_return co_await detect_with_paths_filtered(std::move(path_var), std::move(home), std::move(prefixes), services);
}

boost::asio::awaitable<std::vector<ExternalAgentSpec>> detect_with_paths_filtered(
    std::string path_var, std::filesystem::path home, std::vector<std::string> excluded_prefixes,
    ProbeServices services) {
  auto one = [&](std::size_t i) { return detect_one(kAdapters[i], path_var, home, excluded_prefixes, services); };
  auto found = co_await halyn_core::when_all(one(0), one(1), one(2), one(3));
  std::vector<ExternalAgentSpec> specs;
  std::apply(
      [&specs](auto&... results) {
        ((results ? specs.push_back(std::move(*results)) : void()), ...);
      },
      found);
  std::stable_sort(specs.begin(), specs.end(),
                   [](const ExternalAgentSpec& a, const ExternalAgentSpec& b) { return a.id < b.id; });
  co_return specs;
}

boost::asio::awaitable<std::optional<ExternalAgentSpec>> detect_one(const AgentAdapter& adapter, std::string path_var,
                                                                    std::filesystem::path home,
                                                                    std::vector<std::string> excluded_prefixes,
                                                                    ProbeServices services) {
  const std::string_view id = as_wire(adapter.id);
  std::vector<std::filesystem::path> candidates;
  std::string pin_note;
  if (auto pinned = pinned_binary(id)) {
    candidates.push_back(std::move(*pinned));
    pin_note = fmt::format(" (pinned by ${})", pin_env_var(id));
  } else {
    candidates = resolve_candidates(adapter.binary, path_var, excluded_prefixes);
    if (candidates.empty()) co_return std::nullopt;
  }

  Search search;
  for (const std::filesystem::path& candidate : candidates) {
    if (auto reason = precheck_reason(candidate)) {
      if (!search.first_failure) search.first_failure.emplace(candidate, *reason + pin_note);
      continue;
    }
    ProbeOutcome outcome = co_await probe_version(adapter, candidate, services);
    if (auto* accepted = std::get_if<ProbeAccepted>(&outcome)) {
      search.accepted.emplace(candidate, adapter.parse_version(accepted->output));
      break;
    }
    if (auto* failed = std::get_if<ProbeFailed>(&outcome)) {
      if (!search.first_failure) search.first_failure.emplace(candidate, failed->message + pin_note);
    } else if (!search.fallback) {
      search.fallback = candidate;
    }
  }

  ExternalAgentSpec spec = spec_of(adapter, home, services);
  if (search.accepted) {
    spec.binary_path = std::move(search.accepted->first);
    spec.version = std::move(search.accepted->second);
    spec.execution = Runnable{};
  } else if (search.fallback) {
    spec.binary_path = std::move(*search.fallback);
    spec.execution = Runnable{};
  } else if (search.first_failure) {
    auto& [path, message] = *search.first_failure;
    const std::string reason = message + " at " + path.string();
    const std::uint64_t checked_at = now_secs(*services.clock);
    spec.execution = Unusable{.reason = reason, .checked_at = checked_at};
    ExternalAgentHealth health;
    health.id = std::string(id);
    health.status = HealthStatus::not_executable;
    health.details = halyn_core::json::Json::object();
    health.details["binary_path"] = halyn_core::to_utf8_lossy(path.native());
    health.reason = reason;
    health.checked_at = checked_at;
    spec.health = std::move(health);
    spec.binary_path = std::move(path);
  } else {
    co_return std::nullopt;
  }
  co_return spec;
}

boost::asio::awaitable<ProbeOutcome> probe_version(const AgentAdapter& adapter, std::filesystem::path candidate,
                                                   ProbeServices services) {
  halyn_core::ProcessSpec command = base_command(candidate);
  for (std::string_view argument : adapter.version_args) command.argv.emplace_back(argument);
  adapter.probe_setup(command);
  // Standard error is drained and dropped, as the null device would take it.
  command.stderr_cap = 0;
  command.timeout = services.version_probe_limit;
  halyn_core::ProcessResult ran = co_await services.runner->run(std::move(command));
  if (!ran) {
    if (halyn_core::is_start_failure(ran.error().kind)) {
      co_return ProbeFailed{.message = "cannot execute: " + halyn_core::start_failure_text(ran.error())};
    }
    co_return ProbeSilent{};
  }
  if (!ran->status.exited()) {
    if (ran->status.signal == SIGKILL) co_return ProbeFailed{.message = fmt::format(kKilledText, SIGKILL)};
    co_return ProbeSilent{};
  }
  if (ran->status.code != 0) co_return ProbeSilent{};
  const std::string& output = ran->standard_output.bytes;
  if (!halyn_core::is_utf8(output)) co_return ProbeSilent{};
  std::string_view trimmed = halyn_core::trim_whitespace(output);
  if (trimmed.empty()) co_return ProbeSilent{};
  co_return ProbeAccepted{.output = std::string(trimmed)};
}

std::vector<std::filesystem::path> resolve_candidates(std::string_view binary, std::string_view path_var,
                                                      const std::vector<std::string>& excluded_prefixes) {
  std::vector<std::filesystem::path> kept;
  std::set<std::filesystem::path> seen;
  std::string_view rest = path_var;
  for (bool more = true; more;) {
    const auto colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    more = colon != std::string_view::npos;
    if (more) rest.remove_prefix(colon + 1);
    if (entry.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(entry) / binary;
    const std::string text = halyn_core::to_utf8_lossy(candidate.native());
    const bool excluded = std::any_of(excluded_prefixes.begin(), excluded_prefixes.end(),
                                      [&text](const std::string& prefix) { return text.starts_with(prefix); });
    if (excluded || !file_probe::own_metadata(candidate)) continue;
    std::filesystem::path key = file_probe::canonical(candidate).value_or(candidate);
    if (!seen.insert(std::move(key)).second) continue;
    kept.push_back(std::move(candidate));
  }
  return kept;
}

std::string pin_env_var(std::string_view wire_id) {
  std::string name = "HALYN_";
  for (char c : wire_id) name.push_back(c == '-' ? '_' : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c);
  return name + "_BIN";
}

std::optional<std::filesystem::path> pinned_binary(std::string_view wire_id) {
  auto value = halyn_core::env_text(pin_env_var(wire_id).c_str());
  if (!value) return std::nullopt;
  const std::string_view trimmed = halyn_core::trim_whitespace(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::filesystem::path(std::string(trimmed));
}

std::optional<std::string> precheck_reason(const std::filesystem::path& path) {
  auto st = file_probe::metadata(path);
  if (!st) {
    if (file_probe::own_metadata(path)) return fmt::format(kDanglingText, std::strerror(st.error()));
    return std::string("cannot stat: ") + std::strerror(st.error());
  }
  if (!S_ISREG(st->st_mode)) return std::string("not a regular file");
  if ((st->st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) return std::string("file is not executable (no +x bit)");
  return std::nullopt;
}

halyn_core::ProcessSpec base_command(const std::filesystem::path& path) {
  halyn_core::ProcessSpec command;
  command.argv.push_back(path.native());
  // The file runs as named, never looked up on PATH (a relative pin names a
  // file under the working directory).
  command.program = file_probe::canonical(path).value_or(path);
  return command;
}

bool is_not_executable(const ExternalAgentSpec& spec) {
  if (std::holds_alternative<Unusable>(spec.execution)) return true;
  return spec.health && spec.health->status == HealthStatus::not_executable;
}

std::vector<std::string> production_scratch_prefixes() { return {"/tmp/", "/private/tmp/", "/var/tmp/", "/dev/shm/"}; }

std::optional<std::filesystem::path> home_dir() {
  if (auto home = halyn_core::env_value("HOME")) return std::filesystem::path(*home);
  if (auto profile = halyn_core::env_value("USERPROFILE")) return std::filesystem::path(*profile);
  return std::nullopt;
}

std::uint64_t now_secs(const halyn_core::WallClock& clock) {
  const auto since = clock.now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace halyn_external_agents
