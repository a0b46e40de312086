// Scheduling a command task: a program run at a cadence, kept in the task
// store and, when durable, installed as an OS schedule (os_schedule.hpp).
//
// `schedule_command_task` checks the cadence (exactly one of an interval in
// seconds and a cron expression; cron only when durable), builds the task
// with status "scheduled", checks its label, saves it, and installs its OS
// schedule when durable. An install that fails removes the saved task file
// again, so a refused schedule leaves no task behind; nothing is touched
// before the checks pass.
//
// Thread-safety: blocks on the store's files and the backend program and
// takes no lock; calls for different tasks may run at once.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "halyn/core/record.hpp"
#include "halyn/scheduler/os_schedule.hpp"
#include "halyn/scheduler/scheduler_error.hpp"
#include "halyn/scheduler/task.hpp"

namespace halyn_scheduler {

struct Cadence {
  std::optional<std::uint64_t> interval_secs;
  std::optional<std::string> cron;
};

// What to schedule: the command, its cadence and where it is scheduled.
struct CommandTaskRequest {
  std::string name;
  std::string program;
  std::vector<std::string> args;
  Cadence cadence;
  // Installed as an OS schedule too; otherwise the daemon's timer runs it.
  bool durable = true;
  std::optional<std::string> working_dir;
  std::map<std::string, std::string> env;
  std::optional<std::uint64_t> timeout_secs;
};

struct ScheduledCommandTask {
  // As saved.
  Task task;
  // The OS schedule's backend when durable, else "daemon".
  std::string backend;
};

// The record is read as "ScheduleReq"; `args`, `durable` and `env` may be
// left out.
const halyn_core::json::Record<Cadence>& json_record(std::type_identity<Cadence>);
const halyn_core::json::Record<CommandTaskRequest>& json_record(std::type_identity<CommandTaskRequest>);

// See the opening comment. Refusals: cadence_ambiguous, cadence_missing,
// cron_not_durable, not_persisted, and os_schedule for a refused label or a
// failed install.
SchedulerResult<ScheduledCommandTask> schedule_command_task(const CommandTaskRequest& request, const TaskStore& store,
                                                            const LaunchAgentsOptions& agents = {});

// An OS schedule's failure as the scheduler's: os_schedule with its text,
// its failure class kept.
SchedulerError wrap_error(std::type_identity<SchedulerErrc>, const OsScheduleError& e);

}  // namespace halyn_scheduler
