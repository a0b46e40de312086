// Scheduled tasks: the records, the interval reader and the store that keeps
// one JSON file per task.
//
// A `Task` is a prompt (or, for a task an OS schedule launches, a command), a
// trigger saying when it runs, the settings of the agent that runs it and the
// history of its runs. The records are plain values; the executor
// (executor.hpp) changes a task in memory and its callers save it.
//
// JSON form: keys in declaration order; unknown keys skipped, a key given
// twice refused. Optional members the file always shows ("last_run_at",
// "finished_at", "error", "duration_ms") are written as null when absent;
// "command", "working_dir" and "timeout_secs" only when present; "env" in
// ascending key order. Timestamps are UTC RFC 3339 text ("Z", 0, 3, 6 or 9
// fraction digits).
//
// The store directory holds "<id>.json" per task, written with two-space
// indentation and no final newline. Every write goes through a unique
// temporary file (its "tmp" extension keeps it out of listings) renamed over
// the target, so a reader never sees half a task, and a task file is 0600:
// a command's environment may hold credentials. The store directory is this
// user's, 0700, reached without following a link; for the shared fallback
// under /tmp its ".halyn" parent must be this user's too. A store anywhere
// else (another user's directory, a link) is refused with
// `store_not_private`, and nothing is read from it or written into it.
//
// Thread-safety: records are values; a store holds only its path and may be
// used from any number of threads and processes at once (the last rename of
// one task wins).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/clock.hpp"
#include "halyn/core/datetime.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/record.hpp"
#include "halyn/scheduler/scheduler_error.hpp"

namespace halyn_scheduler {

enum class TaskTrigger { once, cron, interval, file_watch, manual };

inline const auto& json_enum(std::type_identity<TaskTrigger>) {
  static const halyn_core::json::Enumeration<TaskTrigger> e({{TaskTrigger::once, "once"},
                                                             {TaskTrigger::cron, "cron"},
                                                             {TaskTrigger::interval, "interval"},
                                                             {TaskTrigger::file_watch, "file_watch"},
                                                             {TaskTrigger::manual, "manual"}});
  return e;
}

// Tasks and their executions share this vocabulary; no operation here sets
// `disabled`.
enum class TaskStatus { pending, running, completed, failed, scheduled, disabled };

inline const auto& json_enum(std::type_identity<TaskStatus>) {
  static const halyn_core::json::Enumeration<TaskStatus> e({{TaskStatus::pending, "pending"},
                                                            {TaskStatus::running, "running"},
                                                            {TaskStatus::completed, "completed"},
                                                            {TaskStatus::failed, "failed"},
                                                            {TaskStatus::scheduled, "scheduled"},
                                                            {TaskStatus::disabled, "disabled"}});
  return e;
}

// One run of a task.
struct TaskExecution {
  // The occurrence id of the run, or a fresh 10-character id for a run that
  // has none (executor.hpp).
  std::string execution_id;
  halyn_core::DateTime started_at;
  std::optional<halyn_core::DateTime> finished_at;
  TaskStatus status = TaskStatus::pending;
  // The agent's answer; empty when the run failed.
  std::string answer;
  std::optional<std::string> error;
  std::optional<double> duration_ms;

  friend bool operator==(const TaskExecution&, const TaskExecution&) = default;
};

inline const auto& json_record(std::type_identity<TaskExecution>) {
  using namespace halyn_core::json;
  static const Record<TaskExecution> record("TaskExecution", {
      field("execution_id", &TaskExecution::execution_id),
      field("started_at", &TaskExecution::started_at),
      field("finished_at", &TaskExecution::finished_at).null_when_none(),
      field("status", &TaskExecution::status),
      field("answer", &TaskExecution::answer),
      field("error", &TaskExecution::error).null_when_none(),
      field("duration_ms", &TaskExecution::duration_ms).null_when_none(),
  });
  return record;
}

// The program an OS schedule launches for a task; the executor never runs it.
struct CommandSpec {
  std::string program;
  std::vector<std::string> args;
  std::optional<std::string> working_dir;
  std::map<std::string, std::string> env;
  std::optional<std::uint64_t> timeout_secs;

  friend bool operator==(const CommandSpec&, const CommandSpec&) = default;
};

inline const auto& json_record(std::type_identity<CommandSpec>) {
  using namespace halyn_core::json;
  static const Record<CommandSpec> record("CommandSpec", {
      field("program", &CommandSpec::program),
      field("args", &CommandSpec::args).or_default(),
      field("working_dir", &CommandSpec::working_dir),
      field("env", &CommandSpec::env).or_default(),
      field("timeout_secs", &CommandSpec::timeout_secs),
  });
  return record;
}

struct Task {
  std::string id;
  // The agent name of its runs; the built-in task is known by it (dream.hpp).
  std::string name;
  // The task text handed to the agent.
  std::string prompt;
  TaskTrigger trigger = TaskTrigger::manual;
  // An interval text (parse_interval), a five-field cron expression, or "".
  std::string schedule;
  // The file whose content changes fire a file_watch task.
  std::string watch_path;
  halyn_core::json::JsonMap agent_metadata;
  std::uint32_t max_turns = 10;
  std::string system_prompt;
  std::optional<CommandSpec> command;
  TaskStatus status = TaskStatus::pending;
  halyn_core::DateTime created_at;
  // The start of the latest run.
  std::optional<halyn_core::DateTime> last_run_at;
  // Runs made, wrapping at 2^32.
  std::uint32_t run_count = 0;
  // Oldest first, without a limit.
  std::vector<TaskExecution> executions;
  // The run loops stop when it is false.
  bool enabled = true;

  // A new task: a fresh id (the first 10 characters of a random UUID,
  // "xxxxxxxx-x"), a manual trigger, 10 turns, pending, created now.
  static Task make(std::string name, std::string prompt,
                   const halyn_core::WallClock& clock = halyn_core::system_clock_source());
  // A new task with an empty prompt that launches `spec`.
  static Task command_task(std::string name, CommandSpec spec,
                           const halyn_core::WallClock& clock = halyn_core::system_clock_source());

  Task with_trigger(TaskTrigger to, std::string schedule_text) &&;
  Task with_system_prompt(std::string text) &&;

  friend bool operator==(const Task&, const Task&) = default;
};

inline const auto& json_record(std::type_identity<Task>) {
  using namespace halyn_core::json;
  static const Record<Task> record("Task", {
      field("id", &Task::id),
      field("name", &Task::name),
      field("prompt", &Task::prompt),
      field("trigger", &Task::trigger),
      field("schedule", &Task::schedule),
      field("watch_path", &Task::watch_path),
      field("agent_metadata", &Task::agent_metadata),
      field("max_turns", &Task::max_turns),
      field("system_prompt", &Task::system_prompt),
      field("command", &Task::command),
      field("status", &Task::status),
      field("created_at", &Task::created_at),
      field("last_run_at", &Task::last_run_at).null_when_none(),
      field("run_count", &Task::run_count),
      field("executions", &Task::executions),
      field("enabled", &Task::enabled),
  });
  return record;
}

// A fresh 10-character id of the task-id form.
std::string new_task_id();

// Seconds of an interval text: trimmed and lower-cased, then "<n>h" is n
// hours (3600 when n does not read), "<n>m" n minutes (3600), "<n>s" n
// seconds (60), anything else a bare number of seconds (60). A number is a
// decimal literal: an optional sign, digits with an optional fraction (one
// side of the point may be empty), an optional exponent, or "inf",
// "infinity", "nan"; no white space inside. Negative and non-finite values
// are returned as they are: callers decide. Never fails.
double parse_interval(std::string_view text);

struct TaskStoreOptions {
  halyn_core::FileSystem* fs = &halyn_core::default_file_system();
  // A directory above the store that must be this user's as well (created
  // 0700 when missing): the ".halyn" of the shared fallback. A store over
  // the fallback path gets it by itself.
  std::optional<std::filesystem::path> private_parent;
};

class TaskStore {
 public:
  // A store over `directory`; touches nothing on disk.
  explicit TaskStore(std::filesystem::path directory, TaskStoreOptions options = {});

  // "<state root>/tasks", else the fallback.
  static std::filesystem::path default_path();
  // "<temp root>/.halyn/tasks": where tasks live without a state root.
  static std::filesystem::path fallback_path(const std::filesystem::path& temp_root = "/tmp");

  const std::filesystem::path& directory() const { return directory_; }

  // Writes the task's file (creating the store directory and its parents)
  // and answers its path. An id holding "/", "\" or NUL is refused before
  // anything is touched. On failure the previous file is intact.
  SchedulerResult<std::filesystem::path> save(const Task& task) const;
  // Every task of the store, oldest `created_at` first (equal times keep
  // the directory's order). A missing directory is an empty store and is
  // not created. Only names with the extension "json" are read; files that
  // cannot be read or do not parse are skipped without a word. The id
  // inside a file, not its name, identifies the task.
  SchedulerResult<std::vector<Task>> try_list() const;
  // try_list, any failure an empty list.
  std::vector<Task> list() const;
  // Whether a task file was removed; false for a missing file or a refused id.
  bool remove(std::string_view id) const;

 private:
  SchedulerResult<std::filesystem::path> task_path(std::string_view id) const;

  std::filesystem::path directory_;
  TaskStoreOptions options_;
};

}  // namespace halyn_scheduler
