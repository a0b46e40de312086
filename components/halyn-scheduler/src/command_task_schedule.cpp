#include "halyn/scheduler/command_task_schedule.hpp"

#include <string>
#include <utility>

namespace halyn_scheduler {

const halyn_core::json::Record<Cadence>& json_record(std::type_identity<Cadence>) {
  using namespace halyn_core::json;
  static const Record<Cadence> record("Cadence", {
      field("interval_secs", &Cadence::interval_secs),
      field("cron", &Cadence::cron),
  });
  return record;
}

const halyn_core::json::Record<CommandTaskRequest>& json_record(std::type_identity<CommandTaskRequest>) {
  using namespace halyn_core::json;
  static const Record<CommandTaskRequest> record("ScheduleReq", {
      field("name", &CommandTaskRequest::name),
      field("program", &CommandTaskRequest::program),
      field("args", &CommandTaskRequest::args).or_default(),
      field("cadence", &CommandTaskRequest::cadence),
      field("durable", &CommandTaskRequest::durable).or_default(),
      field("working_dir", &CommandTaskRequest::working_dir),
      field("env", &CommandTaskRequest::env).or_default(),
      field("timeout_secs", &CommandTaskRequest::timeout_secs),
  });
  return record;
}

SchedulerError wrap_error(std::type_identity<SchedulerErrc>, const OsScheduleError& e) {
  return halyn_core::make_error(SchedulerErrc::os_schedule, e.message).keep_cause(e);
}

SchedulerResult<ScheduledCommandTask> schedule_command_task(const CommandTaskRequest& request, const TaskStore& store,
                                                            const LaunchAgentsOptions& agents) {
  const Cadence& cadence = request.cadence;
  if (cadence.interval_secs && cadence.cron) return halyn_core::fail(SchedulerErrc::cadence_ambiguous);
  if (!cadence.interval_secs && !cadence.cron) return halyn_core::fail(SchedulerErrc::cadence_missing);
  if (cadence.cron && !request.durable) return halyn_core::fail(SchedulerErrc::cron_not_durable);
  Task task = Task::command_task(request.name, CommandSpec{.program = request.program,
                                                           .args = request.args,
                                                           .working_dir = request.working_dir,
                                                           .env = request.env,
                                                           .timeout_secs = request.timeout_secs});
  task = cadence.interval_secs ? std::move(task).with_trigger(TaskTrigger::interval, std::to_string(*cadence.interval_secs))
                               : std::move(task).with_trigger(TaskTrigger::cron, *cadence.cron);
  task.status = TaskStatus::scheduled;
  // The id reaches a file name and a label: a refused one stores nothing.
  HALYN_TRY(check_label(task_label(task.id)));
  if (auto saved = store.save(task); !saved) {
    return std::unexpected(halyn_core::make_error(SchedulerErrc::not_persisted, saved.error().message)
                               .keep_cause(saved.error()));
  }
  if (!request.durable) return ScheduledCommandTask{.task = std::move(task), .backend = "daemon"};
  auto installed = [&]() -> OsScheduleResult<InstalledSchedule> {
    HALYN_ASSIGN_OR_RETURN(const OsScheduleSpec spec, OsScheduleSpec::from_task(task, request.program, request.args));
    return install(spec, agents);
  }();
  if (!installed) {
    (void)store.remove(task.id);
    return std::unexpected(SchedulerError(installed.error()));
  }
  return ScheduledCommandTask{.task = std::move(task), .backend = installed->backend};
}

}  // namespace halyn_scheduler
