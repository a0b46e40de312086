#include "halyn/registry/managed_agents/records.hpp"

#include "halyn/core/json_codec.hpp"

namespace halyn_registry::managed_agents {

std::string_view status_display_name(AgentStatus status) {
  switch (status) {
    case AgentStatus::stopped: return "Stopped";
    case AgentStatus::starting: return "Starting";
    case AgentStatus::running: return "Running";
    case AgentStatus::backoff: return "Backoff";
    case AgentStatus::errored: return "Errored";
  }
  return "";
}

std::string write_managed_agent(const ManagedAgent& agent) { return halyn_core::json::write(agent); }

halyn_core::json::Json managed_agent_value(const ManagedAgent& agent) { return halyn_core::json::to_value(agent); }

std::string write_health(const std::vector<AgentHealth>& health) { return halyn_core::json::write(health); }

std::string write_log_tail(const LogTail& tail) { return halyn_core::json::write(tail); }

}  // namespace halyn_registry::managed_agents
