// The scheduler functions. The task store and OS-schedule functions run
// their bridges with the interpreter lock held, on the calling thread. The
// task run functions read the task first, then pick the runner (so a
// malformed task is reported even without one), both with the lock held;
// the runs go with the lock released.
#include <cstdint>
#include <optional>
#include <string>

#include "bindings.hpp"
#include "halyn/ffi_common/scheduler.hpp"
#include "machinery/docs.hpp"
#include "machinery/py_agent_runner.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

namespace tasks = halyn_ffi_common::scheduler;

const auto kSuggestSchedule = function(lock_held, "suggest_schedule", arg<std::string>("phrase"),
                                       opt<std::string>("timezone"));
const auto kCreateTask = function(lock_held, "create_task", arg<std::string>("name"), arg<std::string>("prompt"),
                                  opt<std::string>("trigger"), opt<std::string>("schedule"),
                                  opt<std::string>("system_prompt"));
const auto kRenderOsSchedule = function(lock_held, "render_os_schedule", arg<std::string>("task_json"),
                                        arg<std::string>("program"), arg<std::string>("args_json"));
const auto kAnalyzeSchedule = function(lock_held, "analyze_schedule", arg<std::string>("graph_json"));
const auto kInstallOsSchedule = function(lock_held, "install_os_schedule", arg<std::string>("task_json"),
                                         arg<std::string>("program"), arg<std::string>("args_json"));
const auto kUninstallOsSchedule = function(lock_held, "uninstall_os_schedule", arg<std::string>("label_or_id"));
const auto kListOsSchedules = function(lock_held, "list_os_schedules");
const auto kReconcileOsSchedules = function(lock_held, "reconcile_os_schedules");
const auto kScheduleTask = function(lock_held, "schedule_task", arg<std::string>("spec_json"));
const auto kListScheduledTasks = function(lock_held, "list_scheduled_tasks");
const auto kUnscheduleTask = function(lock_held, "unschedule_task", arg<std::string>("id_or_label"));
const auto kEnsureDreamTask = function(lock_held, "ensure_dream_task");
const auto kRunTask = function(lock_released, "run_task", arg<std::string>("task_json"), opt<py::object>("agent_fn"));
const auto kRunTaskLoop = function(lock_released, "run_task_loop", arg<std::string>("task_json"),
                                   opt<py::object>("agent_fn"), opt<std::uint32_t>("max_iterations"));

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

void bind_task_store_functions(py::module_& m) {
  def_function(m, kSuggestSchedule, kNoDescription, [](std::string phrase, std::optional<std::string> timezone) {
    return tasks::suggest_schedule(phrase, std::move(timezone));
  });
  def_function(m, kCreateTask, kNoDescription, tasks::create_task);
  def_function(m, kRenderOsSchedule, kNoDescription,
               [](std::string task_json, std::string program, std::string args_json) {
                 return tasks::render_os_schedule(task_json, std::move(program), args_json);
               });
  def_function(m, kAnalyzeSchedule, kNoDescription,
               [](std::string graph_json) { return tasks::analyze_schedule(graph_json); });
  def_function(m, kInstallOsSchedule, kNoDescription,
               [](std::string task_json, std::string program, std::string args_json) {
                 return tasks::install_os_schedule(task_json, std::move(program), args_json);
               });
  def_function(m, kUninstallOsSchedule, kNoDescription,
               [](std::string label_or_id) { return tasks::uninstall_os_schedule(label_or_id); });
  def_function(m, kListOsSchedules, kNoDescription, [] { return tasks::list_os_schedules(); });
  def_function(m, kReconcileOsSchedules, kNoDescription, [] { return tasks::reconcile_os_schedules(); });
  def_function(m, kScheduleTask, kNoDescription, [](std::string spec_json) { return tasks::schedule_task(spec_json); });
  def_function(m, kListScheduledTasks, kNoDescription, [] { return tasks::list_scheduled_tasks(); });
  def_function(m, kUnscheduleTask, kNoDescription,
               [](std::string id_or_label) { return tasks::unschedule_task(id_or_label); });
}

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
  def_function(m, kEnsureDreamTask, kNoDescription, [] { return tasks::ensure_dream_task(); });
}

}  // namespace halyn_ffi_python
