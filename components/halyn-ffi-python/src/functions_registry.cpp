// The agent registry functions: entry files announced, renewed, listed and
// reaped in a registry directory. Each runs its bridge with the interpreter
// lock held, on the calling thread.
#include <cstdint>
#include <string>

#include "bindings.hpp"
#include "halyn/ffi_common/registry.hpp"
#include "machinery/docs.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

namespace agent_registry = halyn_ffi_common::registry;

const auto kRegisterAgent =
    function(lock_held, "register_agent", arg<std::string>("entry_json"), opt<std::string>("registry_path"));
const auto kAgentHeartbeat = function(lock_held, "agent_heartbeat", arg<std::string>("name"),
                                      opt<std::string>("registry_path"));
const auto kUnregisterAgent =
    function(lock_held, "unregister_agent", arg<std::string>("name"), opt<std::string>("registry_path"));
const auto kListAgents = function(lock_held, "list_agents", opt<std::string>("registry_path"));
const auto kReapStaleAgents =
    function(lock_held, "reap_stale_agents", arg<std::uint64_t>("max_age_secs"), opt<std::string>("registry_path"));

}  // namespace

void bind_registry_functions(py::module_& m) {
  def_function(m, kRegisterAgent, kNoDescription, agent_registry::register_agent);
  def_function(m, kAgentHeartbeat, kNoDescription, agent_registry::agent_heartbeat);
  def_function(m, kUnregisterAgent, kNoDescription, agent_registry::unregister_agent);
  def_function(m, kListAgents, kNoDescription, agent_registry::list_agents);
  def_function(m, kReapStaleAgents, kNoDescription, agent_registry::reap_stale_agents);
}

}  // namespace halyn_ffi_python
