// OS schedules of tasks: the operating system's scheduler starts a task's
// program at the task's cadence, with no process of ours running.
//
// An `OsScheduleSpec` is built from a cron or interval task, a program and
// its arguments, and rendered as a LaunchAgent property list, a crontab line
// or a Task Scheduler XML document: pure text, nothing written or run.
// Renderers check the command values (and a cron expression) first, so each
// refusal has its own message (`OsScheduleError`).
//
// A schedule's label is kTaskLabelPrefix followed by the task id; it names
// the LaunchAgent and its plist file "<label>.plist" in the LaunchAgents
// directory (HOME, else USERPROFILE, else /tmp, joined with
// "Library/LaunchAgents"). The id part must be one file-name component
// without control characters: anything else is refused before a file is
// touched. Without HOME and USERPROFILE the directory lies in /tmp, so
// there "Library" and "LaunchAgents" must be this user's (created 0700): no
// one else may swap a plist between its publication and its load.
//
// Installing runs the backend program: HALYN_TEST_LAUNCHCTL_TOOL in a
// checking build when set, else `launchctl` from the search path on macOS,
// else there is none and `install` fails with `no_backend` after rendering
// and before touching anything. The plist replaces an earlier one through
// plist_claim.hpp (unload ignored, claim, publish, resolve, "load -w").
// Each plist carries its owner's state root as HALYN_HOME, so that
// reconciliation removes only this root's schedules whose task is gone.
//
// Thread-safety: renderings are pure; installation, removal and
// reconciliation block on the file system and the backend program and take
// no lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "halyn/core/clock.hpp"
#include "halyn/core/error.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/process.hpp"
#include "halyn/core/record.hpp"
#include "halyn/scheduler/task.hpp"

namespace halyn_scheduler {

// Begins every label of ours; what follows it is the task id.
inline constexpr std::string_view kTaskLabelPrefix = "com.ostrel.halyn.task.";

enum class OsScheduleErrc {
  // The trigger's capitalised name.
  unsupported,
  not_expressible,
  invalid_command_value,
  no_backend,
  // The command, then its detail.
  command_failed,
  // The file layer's text.
  io,
  // The label, quoted.
  invalid_label,
  // The directory's path.
  launch_agents_not_private,
};

constexpr std::string_view error_format(OsScheduleErrc e) {
  switch (e) {
    case OsScheduleErrc::unsupported: return "trigger {} is not OS-schedulable (use Interval or Cron)";
    case OsScheduleErrc::not_expressible: return "schedule not expressible: {}";
    case OsScheduleErrc::invalid_command_value: return "invalid command value: {}";
    case OsScheduleErrc::no_backend: return "no OS scheduling backend for this platform";
    case OsScheduleErrc::command_failed: return "{} failed: {}";
    case OsScheduleErrc::io: return "{}";
    case OsScheduleErrc::invalid_label:
      return "invalid task label {}: a label must be one file-name component without control characters";
    case OsScheduleErrc::launch_agents_not_private:
      return "LaunchAgents directory {} is not a private directory of this user";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(OsScheduleErrc e) {
  using halyn_core::FailureClass;
  switch (e) {
    case OsScheduleErrc::unsupported:
    case OsScheduleErrc::not_expressible:
    case OsScheduleErrc::invalid_command_value:
    case OsScheduleErrc::invalid_label: return FailureClass::invalid_input;
    case OsScheduleErrc::no_backend: return FailureClass::unavailable;
    case OsScheduleErrc::command_failed:
    case OsScheduleErrc::io: return FailureClass::internal;
    case OsScheduleErrc::launch_agents_not_private: return FailureClass::permission_denied;
  }
  return FailureClass::internal;
}

using OsScheduleError = halyn_core::Error<OsScheduleErrc>;

template <class T>
using OsScheduleResult = halyn_core::Result<T, OsScheduleError>;

OsScheduleError wrap_error(std::type_identity<OsScheduleErrc>, const halyn_core::FsError& e);

struct CronSchedule {
  std::string expression;
};
struct IntervalSchedule {
  // At least 1.
  std::uint64_t seconds = 1;
};
using OsSchedule = std::variant<CronSchedule, IntervalSchedule>;

struct OsScheduleSpec {
  std::string label;
  std::string program;
  std::vector<std::string> args;
  std::optional<std::string> working_dir;
  // Receives standard output and standard error.
  std::optional<std::string> log_path;
  OsSchedule schedule;
  // The state root of the process that built this record, handed to the job as
  // HALYN_HOME.
  std::optional<std::string> owner_home;

  // Cron and interval tasks only; checks the label, the program, the
  // arguments and then the cron expression.
  static OsScheduleResult<OsScheduleSpec> from_task(const Task& task, std::string program,
                                                    std::vector<std::string> args);

  OsScheduleResult<void> validate_values() const;
  OsScheduleResult<std::string> render_launchd_plist() const;
  // One line, no newline; "%" after the time fields is written "\%".
  OsScheduleResult<std::string> render_crontab_line() const;
  OsScheduleResult<std::string> render_schtasks_xml() const;
};

// The label of task `id`.
std::string task_label(std::string_view id);
// `invalid_label` unless the text after the prefix (all of it for a text
// without the prefix) is one file-name component without control characters.
OsScheduleResult<void> check_label(std::string_view label);

OsScheduleResult<void> validate_command_value(std::string_view name, std::string_view value);
OsScheduleResult<void> validate_cron(std::string_view expression);
// None for "*"; else the field's values over lo..hi, sorted, each once.
OsScheduleResult<std::optional<std::vector<std::int64_t>>> expand_cron_field(std::string_view field, std::int64_t lo,
                                                                              std::int64_t hi);
std::string xml_escape(std::string_view text);

// ---- LaunchAgents.

struct InstalledSchedule {
  std::string label;
  std::string backend = "launchd";
  // The plist path.
  std::string detail;
  std::optional<std::string> conflict_preserved;
};

inline const auto& json_record(std::type_identity<InstalledSchedule>) {
  using namespace halyn_core::json;
  static const Record<InstalledSchedule> record("InstalledSchedule", {
      field("label", &InstalledSchedule::label),
      field("backend", &InstalledSchedule::backend),
      field("detail", &InstalledSchedule::detail),
      field("conflict_preserved", &InstalledSchedule::conflict_preserved),
  });
  return record;
}

struct ReconcileReport {
  // Labels removed, in label order.
  std::vector<std::string> removed;
  // Owned labels whose task exists.
  std::uint64_t kept = 0;
  // "{label}: {error}" per failed removal.
  std::vector<std::string> errors;
};

inline const auto& json_record(std::type_identity<ReconcileReport>) {
  using namespace halyn_core::json;
  static const Record<ReconcileReport> record("ReconcileReport", {
      field("removed", &ReconcileReport::removed),
      field("kept", &ReconcileReport::kept),
      field("errors", &ReconcileReport::errors),
  });
  return record;
}

enum class PlistOwnership { ours, foreign, unmarked };

struct LaunchAgentsOptions {
  halyn_core::FileSystem* fs = &halyn_core::default_file_system();
  halyn_core::ProcessRunner* runner = &halyn_core::default_process_runner();
  const halyn_core::WallClock* clock = &halyn_core::system_clock_source();
  // launch_agents_dir() when absent.
  std::optional<std::filesystem::path> directory;
  // backend_program() when absent; an empty path means no backend.
  std::optional<std::filesystem::path> backend;
  // A directory above the LaunchAgents directory that must be this user's,
  // both made 0700: "/tmp/Library" when the directory is the /tmp fallback.
  std::optional<std::filesystem::path> private_parent;
};

// HOME, else USERPROFILE, else /tmp, with "Library/LaunchAgents".
std::filesystem::path launch_agents_dir();
// The program that loads and unloads LaunchAgents here, if any.
std::optional<std::filesystem::path> backend_program();

std::filesystem::path plist_path(const LaunchAgentsOptions& options, std::string_view label);

OsScheduleResult<InstalledSchedule> install(const OsScheduleSpec& spec, const LaunchAgentsOptions& options = {});
// Whether a plist was there and was removed; the unload's outcome is ignored.
OsScheduleResult<bool> uninstall(std::string_view label, const LaunchAgentsOptions& options = {});
// Our labels in the directory, ascending; an unreadable directory has none.
OsScheduleResult<std::vector<std::string>> list_installed(const LaunchAgentsOptions& options = {});
PlistOwnership plist_ownership(std::string_view text, const std::optional<std::string>& owner);
// Removes every owned schedule whose label is not in `known`.
OsScheduleResult<ReconcileReport> reconcile(const std::set<std::string>& known,
                                            const LaunchAgentsOptions& options = {});
// The labels of the cron and interval tasks are the known ones.
OsScheduleResult<ReconcileReport> reconcile_with_tasks(const std::vector<Task>& tasks,
                                                       const LaunchAgentsOptions& options = {});

// One listing entry per task with a command, in order; keys ascending.
halyn_core::json::Json scheduled_task_summary(const std::vector<Task>& tasks,
                                              const std::set<std::string>& installed);

}  // namespace halyn_scheduler
