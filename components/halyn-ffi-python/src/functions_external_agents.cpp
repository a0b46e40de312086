// The external coding-agent functions: each runs its bridge with the
// interpreter lock released; the calling thread waits for detection, the
// probes or the whole run.
#include <optional>
#include <string>

#include "bindings.hpp"
#include "halyn/ffi_common/external_agents.hpp"
#include "machinery/docs.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

namespace external = halyn_ffi_common::external_agents;

const auto kListExternal = function(lock_released, "agents_list_external", flag("include_health", false));
const auto kDetectExternal = function(lock_released, "agents_detect_external", flag("include_health", false));
const auto kHealthExternal = function(lock_released, "agents_health_external", opt<std::string>("id"),
                                      flag("force", false));
const auto kInvokeExternal = function(lock_released, "agents_invoke_external", arg<std::string>("id"),
                                      arg<std::string>("task"), opt<std::string>("options_json"));

}  // namespace

void bind_external_agent_functions(py::module_& m) {
  def_function(m, kListExternal, kNoDescription, external::list_external);
  def_function(m, kDetectExternal, kNoDescription, external::detect_external);
  def_function(m, kHealthExternal, kNoDescription, external::health_external);
  def_function(m, kInvokeExternal, kNoDescription, external::invoke_external);
}

}  // namespace halyn_ffi_python
