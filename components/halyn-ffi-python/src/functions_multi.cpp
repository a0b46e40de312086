// The multi-agent pattern functions: each picks the agent callable with the
// interpreter lock held, before any JSON is looked at, then runs its
// pattern runner with the lock released. A runner's failure text is raised
// as RuntimeError unchanged.
#include <optional>
#include <string>

#include "bindings.hpp"
#include "docs.hpp"
#include "halyn/ffi_common/multi.hpp"
#include "py_agent_runner.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

namespace runners = halyn_ffi_common::multi;

const auto kRunSwarm =
    function("run_swarm", arg<std::string>("mode"), arg<std::string>("agents_json"), arg<std::string>("task"),
             opt<py::object>("agent_fn"), opt<std::string>("synthesizer_json"), opt<std::string>("budget_json"));
const auto kRunPipeline = function("run_pipeline", arg<std::string>("stages_json"), arg<std::string>("task"),
                                   opt<py::object>("agent_fn"), opt<std::string>("budget_json"));

// The runner of the call's agent_fn, else of the registered one.
std::shared_ptr<halyn_multi::AgentRunner> runner_of(const std::optional<py::object>& agent_fn) {
  return resolve_agent_runner(agent_fn ? std::optional<py::handle>(*agent_fn) : std::nullopt);
}

}  // namespace

void bind_pattern_functions(py::module_& m) {
  def_function(m, kRunSwarm, kNoDescription,
               [](std::string mode, std::string agents_json, std::string task, std::optional<py::object> agent_fn,
                  std::optional<std::string> synthesizer_json, std::optional<std::string> budget_json) {
                 auto runner = runner_of(agent_fn);
                 return runners::run_swarm(std::move(mode), std::move(agents_json), std::move(task),
                                           std::move(runner), std::move(synthesizer_json), std::move(budget_json));
               });
  def_function(m, kRunPipeline, kNoDescription,
               [](std::string stages_json, std::string task, std::optional<py::object> agent_fn,
                  std::optional<std::string> budget_json) {
                 auto runner = runner_of(agent_fn);
                 return runners::run_pipeline(std::move(stages_json), std::move(task), std::move(runner),
                                              std::move(budget_json));
               });
}

}  // namespace halyn_ffi_python
