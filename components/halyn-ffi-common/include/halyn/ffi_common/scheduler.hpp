// The bridges of the task scheduler (halyn/scheduler/): a task given as JSON
// runs once or in its loop through an agent runner, in this process.
//
// A run never reads or writes the task store: the task is a private copy
// for the call, and what the runs change in it is dropped at the end. Each
// call builds its own executor (its own multi-agent services), so nothing is
// shared between calls but the runner. The executions come back as compact
// JSON, one object or a list without repeated ids.
//
// `read_task` is separate so that a binding reports a malformed task
// ("invalid task JSON: {}", a ValueError) before it picks a runner.
//
// The store and OS-schedule bridges below are synchronous, on the calling
// thread, and open the task store anew at its default directory on each
// call. They fail with RuntimeError texts (`analyze_schedule` alone with a
// ValueError), and results they assemble themselves write their keys in
// ascending order. A label is built from an id only after the id is
// checked as one file-name component: a refused one touches no file.
//
// Thread-safety: any number of runs at once on the runtime; the store and
// schedule bridges take no lock (the files are their only shared state).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "halyn/ffi_common/bridge_error.hpp"
#include "halyn/multi/agent_runner.hpp"
#include "halyn/scheduler/os_schedule.hpp"
#include "halyn/scheduler/scheduler_error.hpp"
#include "halyn/scheduler/task.hpp"

namespace halyn_ffi_common {

// A scheduler failure is a RuntimeError with its display text.
BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_scheduler::SchedulerError& e);
BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_scheduler::OsScheduleError& e);

}  // namespace halyn_ffi_common

namespace halyn_ffi_common::scheduler {

// The task of `task_json`, or the ValueError "invalid task JSON: {}".
BridgeResult<halyn_scheduler::Task> read_task(std::string_view task_json);

// One occurrence, whatever `enabled` says: the TaskExecution.
BridgeOutcome<std::string> run_task(halyn_scheduler::Task task, std::shared_ptr<halyn_multi::AgentRunner> runner);

// The task's loop (halyn_scheduler::Executor::run_loop) with no shutdown:
// without a limit an interval or file-watch loop ends only with the process.
// A RuntimeError for an interval schedule the loop cannot wait.
BridgeOutcome<std::string> run_task_loop(halyn_scheduler::Task task, std::shared_ptr<halyn_multi::AgentRunner> runner,
                                         std::optional<std::uint32_t> max_iterations);

// The fixed texts of the store and schedule bridges, each ending in the
// cause's text.
inline constexpr std::string_view kCouldNotPersistForReconcile = "could not persist task for reconcile tracking: ";
inline constexpr std::string_view kRefusingToReap =
    "could not read task store at ~/.halyn/tasks (refusing to reap schedules): ";

// A new task (nothing stored); `trigger` names a kind exactly or gives
// manual, and `schedule` counts only with a trigger.
BridgeResult<std::string> create_task(std::string name, std::string prompt, std::optional<std::string> trigger,
                                      std::optional<std::string> schedule, std::optional<std::string> system_prompt);
// halyn_scheduler::schedule_command_task on the default store: a command
// task stored with status "scheduled" and, when durable (the default),
// installed as an OS schedule; a failed install deletes the task file
// again. {"backend","durable","id","task"}.
BridgeResult<std::string> schedule_task(std::string_view spec_json,
                                        const halyn_scheduler::LaunchAgentsOptions& agents = {});
// {"deleted","id","os_removed"}; a failed uninstall keeps the task file.
BridgeResult<std::string> unschedule_task(std::string_view id_or_label,
                                          const halyn_scheduler::LaunchAgentsOptions& agents = {});
BridgeResult<std::string> list_scheduled_tasks(const halyn_scheduler::LaunchAgentsOptions& agents = {});
// The ValueError "invalid graph JSON: {}" for a graph that does not read.
BridgeResult<std::string> analyze_schedule(std::string_view graph_json);
BridgeResult<std::string> suggest_schedule(std::string_view phrase, std::optional<std::string> timezone);
// The seven keys crontab_error, crontab_line, label, launchd_error,
// launchd_plist, schtasks_error, schtasks_xml; one of each pair null.
BridgeResult<std::string> render_os_schedule(std::string_view task_json, std::string program,
                                             std::string_view args_json);
// Saves the task first (so reconciliation knows it), then installs.
BridgeResult<std::string> install_os_schedule(std::string_view task_json, std::string program,
                                              std::string_view args_json,
                                              const halyn_scheduler::LaunchAgentsOptions& agents = {});
BridgeResult<std::string> list_os_schedules(const halyn_scheduler::LaunchAgentsOptions& agents = {});
// {"label","removed"}; the task store is not touched.
BridgeResult<std::string> uninstall_os_schedule(std::string_view label_or_id,
                                                const halyn_scheduler::LaunchAgentsOptions& agents = {});
// Refuses, removing nothing, when the store cannot be read whole.
BridgeResult<std::string> reconcile_os_schedules(const halyn_scheduler::LaunchAgentsOptions& agents = {});
// Whether the built-in memory-consolidation task was created in the
// default store.
bool ensure_dream_task();

}  // namespace halyn_ffi_common::scheduler
