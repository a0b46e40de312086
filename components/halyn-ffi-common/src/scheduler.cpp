#include "halyn/ffi_common/scheduler.hpp"

#include <set>
#include <utility>
#include <vector>

#include "halyn/core/latest_value.hpp"
#include "halyn/ffi_common/json_io.hpp"
#include "halyn/scheduler/command_task_schedule.hpp"
#include "halyn/scheduler/dream.hpp"
#include "halyn/scheduler/executor.hpp"
#include "halyn/scheduler/graph_schedule.hpp"
#include "halyn/scheduler/phrase.hpp"

namespace halyn_ffi_common {

BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_scheduler::SchedulerError& e) {
  return BridgeError(BridgeErrc::runtime_error, e.message);
}

BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_scheduler::OsScheduleError& e) {
  return BridgeError(BridgeErrc::runtime_error, e.message);
}

}  // namespace halyn_ffi_common

namespace halyn_ffi_common::scheduler {

using halyn_scheduler::Executor;
using halyn_scheduler::LaunchAgentsOptions;
using halyn_scheduler::OsScheduleSpec;
using halyn_scheduler::Task;
using halyn_scheduler::TaskStore;
using halyn_scheduler::TaskTrigger;

namespace {

BridgeError runtime(std::string text) { return BridgeError(BridgeErrc::runtime_error, std::move(text)); }

std::string with_cause(std::string_view lead, std::string_view cause) { return std::string(lead) + std::string(cause); }

// The id of a text that may begin with the label prefix.
std::string_view id_of(std::string_view id_or_label) {
  if (id_or_label.starts_with(halyn_scheduler::kTaskLabelPrefix)) {
    id_or_label.remove_prefix(halyn_scheduler::kTaskLabelPrefix.size());
  }
  return id_or_label;
}

BridgeResult<std::pair<Task, OsScheduleSpec>> os_spec(std::string_view task_json, std::string program,
                                                      std::string_view args_json) {
  auto task = halyn_core::json::read<Task>(task_json);
  if (!task) return std::unexpected(runtime(with_cause("invalid task JSON: ", task.error().message)));
  auto args = halyn_core::json::read<std::vector<std::string>>(args_json);
  if (!args) {
    return std::unexpected(runtime(with_cause("invalid args JSON (expected a string array): ", args.error().message)));
  }
  HALYN_ASSIGN_OR_RETURN(OsScheduleSpec spec, OsScheduleSpec::from_task(*task, std::move(program), std::move(*args)));
  return std::pair<Task, OsScheduleSpec>(std::move(*task), std::move(spec));
}

halyn_core::json::Json text_or_null(const halyn_scheduler::OsScheduleResult<std::string>& rendered) {
  if (rendered) return *rendered;
  return nullptr;
}

halyn_core::json::Json error_or_null(const halyn_scheduler::OsScheduleResult<std::string>& rendered) {
  if (rendered) return nullptr;
  return rendered.error().message;
}

}  // namespace

BridgeResult<Task> read_task(std::string_view task_json) {
  HALYN_ASSIGN_OR_RETURN(Task task, from_json<Task>("task", task_json));
  return task;
}

BridgeOutcome<std::string> run_task(Task task, std::shared_ptr<halyn_multi::AgentRunner> runner) {
  Executor executor(std::move(runner));
  const halyn_scheduler::TaskExecution execution = co_await executor.run_occurrence(task, std::nullopt);
  co_return halyn_core::json::write(execution);
}

BridgeOutcome<std::string> run_task_loop(Task task, std::shared_ptr<halyn_multi::AgentRunner> runner,
                                         std::optional<std::uint32_t> max_iterations) {
  Executor executor(std::move(runner));
  // Nothing sets it: the writer is kept for the whole loop, since a writer
  // gone would end the loop.
  auto [never_set, shutdown] = halyn_core::make_latest_value(false);
  auto executions = co_await executor.run_loop(task, max_iterations, std::move(shutdown));
  if (!executions) co_return std::unexpected(BridgeError(executions.error()));
  co_return halyn_core::json::write(*executions);
}

}  // namespace halyn_ffi_common::scheduler

namespace halyn_ffi_common::scheduler {

BridgeResult<std::string> create_task(std::string name, std::string prompt, std::optional<std::string> trigger,
                                      std::optional<std::string> schedule, std::optional<std::string> system_prompt) {
  Task task = Task::make(std::move(name), std::move(prompt));
  if (trigger) {
    const auto kind = halyn_core::json::enum_from_text<TaskTrigger>(*trigger);
    const bool named = kind && *kind != TaskTrigger::manual;
    task = std::move(task).with_trigger(named ? *kind : TaskTrigger::manual, schedule.value_or(""));
  }
  if (system_prompt) task = std::move(task).with_system_prompt(std::move(*system_prompt));
  return halyn_core::json::write(task);
}

BridgeResult<std::string> schedule_task(std::string_view spec_json, const LaunchAgentsOptions& agents) {
  auto request = halyn_core::json::read<halyn_scheduler::CommandTaskRequest>(spec_json);
  if (!request) return std::unexpected(runtime(with_cause("invalid schedule JSON: ", request.error().message)));
  HALYN_ASSIGN_OR_RETURN(const auto scheduled, halyn_scheduler::schedule_command_task(
                                                   *request, TaskStore(TaskStore::default_path()), agents));
  halyn_core::json::Json result = {{"backend", scheduled.backend},
                                   {"durable", request->durable},
                                   {"id", scheduled.task.id},
                                   {"task", halyn_core::json::to_value(scheduled.task)}};
  return halyn_core::json::write(result);
}

BridgeResult<std::string> unschedule_task(std::string_view id_or_label, const LaunchAgentsOptions& agents) {
  const std::string id(id_of(id_or_label));
  const std::string label = halyn_scheduler::task_label(id);
  HALYN_TRY(halyn_scheduler::check_label(label));
  HALYN_ASSIGN_OR_RETURN(const bool os_removed, halyn_scheduler::uninstall(label, agents));
  const bool deleted = TaskStore(TaskStore::default_path()).remove(id);
  halyn_core::json::Json result = {{"deleted", deleted}, {"id", id}, {"os_removed", os_removed}};
  return halyn_core::json::write(result);
}

BridgeResult<std::string> list_scheduled_tasks(const LaunchAgentsOptions& agents) {
  std::set<std::string> installed;
  if (auto labels = halyn_scheduler::list_installed(agents)) installed.insert(labels->begin(), labels->end());
  const std::vector<Task> tasks = TaskStore(TaskStore::default_path()).list();
  return halyn_core::json::write(halyn_scheduler::scheduled_task_summary(tasks, installed));
}

BridgeResult<std::string> analyze_schedule(std::string_view graph_json) {
  HALYN_ASSIGN_OR_RETURN(const auto graph,
                         from_json<halyn_scheduler::graph_schedule::ScheduleGraph>("graph", graph_json));
  return halyn_core::json::write(halyn_scheduler::graph_schedule::analyze_schedule(graph));
}

BridgeResult<std::string> suggest_schedule(std::string_view phrase, std::optional<std::string> timezone) {
  return halyn_core::json::write(halyn_scheduler::phrase::suggest_schedule(
      phrase, timezone ? std::optional<std::string_view>(*timezone) : std::nullopt));
}

BridgeResult<std::string> render_os_schedule(std::string_view task_json, std::string program,
                                             std::string_view args_json) {
  HALYN_ASSIGN_OR_RETURN(const auto built, os_spec(task_json, std::move(program), args_json));
  const OsScheduleSpec& spec = built.second;
  const auto plist = spec.render_launchd_plist();
  const auto crontab = spec.render_crontab_line();
  const auto xml = spec.render_schtasks_xml();
  halyn_core::json::Json result = {{"crontab_error", error_or_null(crontab)}, {"crontab_line", text_or_null(crontab)},
                                   {"label", spec.label},                     {"launchd_error", error_or_null(plist)},
                                   {"launchd_plist", text_or_null(plist)},    {"schtasks_error", error_or_null(xml)},
                                   {"schtasks_xml", text_or_null(xml)}};
  return halyn_core::json::write(result);
}

BridgeResult<std::string> install_os_schedule(std::string_view task_json, std::string program,
                                              std::string_view args_json, const LaunchAgentsOptions& agents) {
  HALYN_ASSIGN_OR_RETURN(const auto built, os_spec(task_json, std::move(program), args_json));
  if (auto saved = TaskStore(TaskStore::default_path()).save(built.first); !saved) {
    return std::unexpected(runtime(with_cause(kCouldNotPersistForReconcile, saved.error().message)));
  }
  HALYN_ASSIGN_OR_RETURN(const auto installed, halyn_scheduler::install(built.second, agents));
  return halyn_core::json::write(installed);
}

BridgeResult<std::string> list_os_schedules(const LaunchAgentsOptions& agents) {
  HALYN_ASSIGN_OR_RETURN(const auto labels, halyn_scheduler::list_installed(agents));
  return halyn_core::json::write(labels);
}

BridgeResult<std::string> uninstall_os_schedule(std::string_view label_or_id, const LaunchAgentsOptions& agents) {
  const std::string label = halyn_scheduler::task_label(id_of(label_or_id));
  HALYN_ASSIGN_OR_RETURN(const bool removed, halyn_scheduler::uninstall(label, agents));
  halyn_core::json::Json result = {{"label", label}, {"removed", removed}};
  return halyn_core::json::write(result);
}

BridgeResult<std::string> reconcile_os_schedules(const LaunchAgentsOptions& agents) {
  auto tasks = TaskStore(TaskStore::default_path()).try_list();
  if (!tasks) return std::unexpected(runtime(with_cause(kRefusingToReap, tasks.error().message)));
  HALYN_ASSIGN_OR_RETURN(const auto report, halyn_scheduler::reconcile_with_tasks(*tasks, agents));
  return halyn_core::json::write(report);
}

bool ensure_dream_task() { return halyn_scheduler::ensure_dream_task(TaskStore(TaskStore::default_path())); }

}  // namespace halyn_ffi_common::scheduler
