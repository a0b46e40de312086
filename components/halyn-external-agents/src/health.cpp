#include "halyn/external_agents/health.hpp"

#include <cstring>

#include "halyn/core/text.hpp"
#include "halyn/external_agents/detection.hpp"

namespace halyn_external_agents {

namespace {

using halyn_core::ProcessErrc;

// The agent record's own health when detection found it unusable.
std::optional<ExternalAgentHealth> unusable_record(const ExternalAgentSpec& spec) {
  if (!spec.health) return std::nullopt;
  if (std::holds_alternative<Unusable>(spec.execution) || spec.health->status == HealthStatus::not_executable) {
    return spec.health;
  }
  return std::nullopt;
}

// Steps shared by `check_all` and `check_one`: none for an unknown adapter.
boost::asio::awaitable<std::optional<ExternalAgentHealth>> check_spec(const ExternalAgentSpec& spec, bool force,
                                                                      HealthServices services) {
  if (auto own = unusable_record(spec)) co_return own;
  const AgentAdapter* adapter = adapter_for(spec.id);
  if (adapter == nullptr) co_return std::nullopt;
  co_return co_await check_one_inner(spec.binary_path, *adapter, force, services);
}

bool is_fresh(const ExternalAgentHealth& health, std::uint64_t now) {
  const std::uint64_t age = health.checked_at > now ? 0 : now - health.checked_at;
  return age < kHealthFreshSecs;
}

}  // namespace

HealthCache& cache() {
  static HealthCache* shared = new HealthCache();  // never destroyed: checks may still run at exit
  return *shared;
}

boost::asio::awaitable<std::vector<ExternalAgentHealth>> check_all(std::vector<ExternalAgentSpec> specs, bool force,
                                                                   HealthServices services) {
  std::vector<ExternalAgentHealth> healths;
  for (const ExternalAgentSpec& spec : specs) {
    if (auto health = co_await check_spec(spec, force, services)) healths.push_back(std::move(*health));
  }
  co_return healths;
}

boost::asio::awaitable<std::optional<ExternalAgentHealth>> check_one(std::vector<ExternalAgentSpec> specs,
                                                                     std::string id, bool force,
                                                                     HealthServices services) {
  for (const ExternalAgentSpec& spec : specs) {
    if (spec.id == id) co_return co_await check_spec(spec, force, services);
  }
  co_return std::nullopt;
}

boost::asio::awaitable<ExternalAgentHealth> check_one_inner(std::filesystem::path binary_path,
                                                            const AgentAdapter& adapter, bool force,
                                                            HealthServices services) {
  const std::string key(as_wire(adapter.id));
  if (!force) {
    auto entries = co_await services.cache->lock();
    auto found = entries->find(key);
    if (found != entries->end() && is_fresh(found->second, now_secs(*services.probes.clock))) co_return found->second;
  }
  ExternalAgentHealth health = co_await adapter.health_check(std::move(binary_path), services.probes);
  auto entries = co_await services.cache->lock();
  entries->insert_or_assign(key, health);
  co_return health;
}

ExternalAgentHealth base_health(AdapterId id, const halyn_core::WallClock& clock) {
  ExternalAgentHealth health;
  health.id = std::string(as_wire(id));
  health.status = HealthStatus::unknown;
  health.details = halyn_core::json::Json::object();
  health.checked_at = now_secs(clock);
  return health;
}

boost::asio::awaitable<StatusProbeResult> run_status_probe(std::filesystem::path binary,
                                                           std::vector<std::string> arguments,
                                                           ProbeServices services) {
  halyn_core::ProcessSpec command;
  command.argv.push_back(binary.native());
  command.argv.insert(command.argv.end(), std::make_move_iterator(arguments.begin()),
                      std::make_move_iterator(arguments.end()));
  // The path as given, never looked up on PATH.
  command.program = std::move(binary);
  command.timeout = services.status_probe_limit;
  halyn_core::ProcessResult ran = co_await services.runner->run(std::move(command));
  if (!ran) {
    const auto& error = ran.error();
    if (error.kind == ProcessErrc::timed_out) co_return halyn_core::fail(StatusProbeErrc::timed_out);
    co_return halyn_core::fail(
        halyn_core::is_start_failure(error.kind) ? StatusProbeErrc::spawn_failed : StatusProbeErrc::wait_failed,
        halyn_core::start_failure_text(error));
  }
  co_return StatusProbeOutput{.exit_code = ran->status.exited() ? ran->status.code : -1,
                              .standard_output = halyn_core::into_utf8_lossy(std::move(ran->standard_output.bytes)),
                              .standard_error = halyn_core::into_utf8_lossy(std::move(ran->standard_error.bytes))};
}

boost::asio::awaitable<std::vector<ExternalAgentSpec>> detect_with_health(bool force, HealthServices services) {
  std::vector<ExternalAgentSpec> specs = co_await detect(services.probes);
  std::vector<ExternalAgentSpec> runnable;
  for (const ExternalAgentSpec& spec : specs) {
    if (!is_not_executable(spec)) runnable.push_back(spec);
  }
  std::vector<ExternalAgentHealth> healths = co_await check_all(std::move(runnable), force, services);
  std::map<std::string, ExternalAgentHealth, std::less<>> by_id;
  for (ExternalAgentHealth& health : healths) by_id.insert_or_assign(health.id, std::move(health));
  for (ExternalAgentSpec& spec : specs) {
    if (is_not_executable(spec)) continue;
    if (auto found = by_id.find(spec.id); found != by_id.end()) spec.health = found->second;
  }
  co_return specs;
}

}  // namespace halyn_external_agents
