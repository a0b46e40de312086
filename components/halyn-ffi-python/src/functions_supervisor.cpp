// The supervised-agent functions: each runs its bridge with the interpreter
// lock released, on this process's supervisor or, when another process
// owns it, on the daemon's.
#include <cstdint>
#include <optional>
#include <string>

#include "bindings.hpp"
#include "halyn/ffi_common/supervisor.hpp"
#include "machinery/docs.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

namespace supervisor = halyn_ffi_common::supervisor;

const auto kAgentsList = function(lock_released, "agents_list");
const auto kAgentsHealth = function(lock_released, "agents_health");
const auto kAgentsUpsert = function(lock_released, "agents_upsert", arg<std::string>("spec_json"));
const auto kAgentsInstall = function(lock_released, "agents_install", arg<std::string>("manifest_json"));
const auto kAgentsRemove = function(lock_released, "agents_remove", arg<std::string>("id"));
const auto kAgentsStart = function(lock_released, "agents_start", arg<std::string>("id"));
const auto kAgentsStop = function(lock_released, "agents_stop", arg<std::string>("id"), opt<std::string>("signal"));
const auto kAgentsRestart = function(lock_released, "agents_restart", arg<std::string>("id"));
const auto kAgentsWait =
    function(lock_released, "agents_wait", arg<std::string>("id"),
             opt<std::string>("targets_json"), opt<double>("timeout_secs"), opt<double>("poll_ms"));
const auto kAgentsTailLog = function(lock_released, "agents_tail_log", arg<std::string>("id"), opt<std::uint32_t>("n"),
                                     opt<std::string>("stream"), opt<std::uint32_t>("offset"));

}  // namespace

void bind_supervisor_functions(py::module_& m) {
  def_function(m, kAgentsList, kNoDescription, supervisor::list);
  def_function(m, kAgentsHealth, kNoDescription, supervisor::health);
  def_function(m, kAgentsUpsert, kNoDescription, supervisor::upsert);
  def_function(m, kAgentsInstall, kNoDescription, supervisor::install);
  def_function(m, kAgentsRemove, kNoDescription, supervisor::remove);
  def_function(m, kAgentsStart, kNoDescription, supervisor::start);
  def_function(m, kAgentsStop, kNoDescription, supervisor::stop);
  def_function(m, kAgentsRestart, kNoDescription, supervisor::restart);
  def_function(m, kAgentsWait, kNoDescription, supervisor::wait);
  def_function(m, kAgentsTailLog, kNoDescription, supervisor::tail_log);
}

}  // namespace halyn_ffi_python
