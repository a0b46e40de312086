// The task run functions: a task given as JSON runs once or in its loop
// through the agent callable. The task is read first, then the runner is
// picked (so a malformed task is reported even without one), both with the
// interpreter lock held; the runs go with the lock released.
#include <cstdint>
#include <optional>
#include <string>

#include "bindings.hpp"
#include "docs.hpp"
#include "halyn/ffi_common/scheduler.hpp"
#include "py_agent_runner.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

namespace tasks = halyn_ffi_common::scheduler;

const auto kRunTask = function("run_task", arg<std::string>("task_json"), opt<py::object>("agent_fn"));
const auto kRunTaskLoop = function("run_task_loop", arg<std::string>("task_json"), opt<py::object>("agent_fn"),
                                   opt<std::uint32_t>("max_iterations"));

std::shared_ptr<halyn_multi::AgentRunner> task_runner(const std::optional<py::object>& agent_fn) {
  return resolve_agent_runner(agent_fn ? std::optional<py::handle>(*agent_fn) : std::nullopt);
}

// The task of `task_json`, or its ValueError.
auto task_of(const std::string& task_json) {
  auto task = tasks::read_task(task_json);
  if (!task) raise_function_error(task.error());
  return std::move(*task);
}

}  // namespace

void bind_task_run_functions(py::module_& m) {
  def_function(m, kRunTask, kNoDescription, [](std::string task_json, std::optional<py::object> agent_fn) {
    auto task = task_of(task_json);
    return tasks::run_task(std::move(task), task_runner(agent_fn));
  });
  def_function(m, kRunTaskLoop, kNoDescription,
               [](std::string task_json, std::optional<py::object> agent_fn,
                  std::optional<std::uint32_t> max_iterations) {
                 auto task = task_of(task_json);
                 return tasks::run_task_loop(std::move(task), task_runner(agent_fn), max_iterations);
               });
}

}  // namespace halyn_ffi_python
