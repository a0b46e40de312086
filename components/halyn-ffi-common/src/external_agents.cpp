#include "halyn/ffi_common/external_agents.hpp"

#include <map>
#include <utility>

#include "halyn/external_agents/adapters.hpp"
#include "halyn/external_agents/detection.hpp"
#include "halyn/external_agents/health.hpp"
#include "halyn/external_agents/protocol.hpp"

namespace halyn_ffi_common {

BridgeError wrap_error(std::type_identity<BridgeErrc>, const ExternalAgentsError& e) {
  return BridgeError(BridgeErrc::runtime_error, e.message);
}

BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_external_agents::InvokeError& e) {
  return BridgeError(BridgeErrc::runtime_error, e.message);
}

BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_external_agents::AgentsError& e) {
  return BridgeError(BridgeErrc::runtime_error, e.message);
}

}  // namespace halyn_ffi_common

namespace halyn_ffi_common::external_agents {

namespace {

namespace agents = halyn_external_agents;
using halyn_core::fail;

// Each spec whose id has a record takes a copy of it.
void attach_health(std::vector<agents::ExternalAgentSpec>& specs, const std::vector<agents::ExternalAgentHealth>& records) {
  std::map<std::string, const agents::ExternalAgentHealth*, std::less<>> by_id;
  for (const auto& record : records) by_id[record.id] = &record;
  for (auto& spec : specs) {
    if (auto found = by_id.find(spec.id); found != by_id.end()) spec.health = *found->second;
  }
}

BridgeResult<std::string> written(const std::vector<agents::ExternalAgentSpec>& specs) {
  HALYN_ASSIGN_OR_RETURN(std::string text, agents::write_specs(specs));
  return text;
}

}  // namespace

DetectedAgents& cache() {
  // Never destroyed: a listing may still hold it while the process exits.
  static auto* detected = new DetectedAgents(std::nullopt);
  return *detected;
}

std::vector<agents::ExternalAgentSpec> detection_copy(const std::vector<agents::ExternalAgentSpec>& specs) {
  return std::vector<agents::ExternalAgentSpec>(specs.begin(), specs.end());
}

BridgeOutcome<std::string> list_external(bool include_health) {
  std::vector<agents::ExternalAgentSpec> specs;
  {
    auto held = co_await cache().lock();
    if (!*held) *held = co_await agents::detect();
    specs = detection_copy(**held);
  }
  if (include_health) attach_health(specs, co_await agents::check_all(detection_copy(specs), false));
  co_return written(specs);
}

BridgeOutcome<std::string> detect_external(bool include_health) {
  std::vector<agents::ExternalAgentSpec> specs = co_await agents::detect();
  if (include_health) {
    std::vector<agents::ExternalAgentSpec> executable;
    for (const auto& spec : specs) {
      if (!agents::is_not_executable(spec)) executable.push_back(spec);
    }
    const std::vector<agents::ExternalAgentHealth> records = co_await agents::check_all(std::move(executable), true);
    // A not-executable spec keeps the record detection gave it.
    for (auto& spec : specs) {
      if (agents::is_not_executable(spec)) continue;
      for (const auto& record : records) {
        if (record.id == spec.id) {
          spec.health = record;
          break;
        }
      }
    }
  }
  auto held = co_await cache().lock();
  *held = detection_copy(specs);
  co_return written(specs);
}

BridgeOutcome<std::string> health_external(std::optional<std::string> id, bool force) {
  std::vector<agents::ExternalAgentSpec> specs = co_await agents::detect();
  if (!id) co_return agents::write_healths(co_await agents::check_all(std::move(specs), force));
  auto found = std::ranges::find(specs, *id, &agents::ExternalAgentSpec::id);
  if (found == specs.end()) co_return fail(ExternalAgentsErrc::not_detected, *id);
  if (agents::is_not_executable(*found) && found->health) co_return agents::write_health(*found->health);
  const agents::AgentAdapter* adapter = agents::adapter_for(*id);
  if (adapter == nullptr) co_return fail(ExternalAgentsErrc::not_detected, *id);
  co_return agents::write_health(co_await agents::check_one_inner(found->binary_path, *adapter, force));
}

BridgeOutcome<std::string> invoke_external(std::string id, std::string task, std::optional<std::string> options_json) {
  auto options = agents::read_invoke_options(options_json.value_or("{}"));
  if (!options) co_return fail(ExternalAgentsErrc::invalid_options, options.error().message);
  HALYN_CO_ASSIGN_OR_RETURN(
      agents::InvokeResult result,
      co_await agents::invoke(std::move(id), std::move(task), agents::with_public_timeout_policy(std::move(*options))));
  co_return agents::write_result(result);
}

}  // namespace halyn_ffi_common::external_agents
