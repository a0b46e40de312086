// The one error of the task store, the executor's loops and the scheduling
// of command tasks: its kinds, their display texts (what callers and Python
// see) and what a caller should do about each.
#pragma once

#include <string_view>
#include <type_traits>

#include "halyn/core/error.hpp"
#include "halyn/core/fs.hpp"

namespace halyn_scheduler {

enum class SchedulerErrc {
  // The id as given, quoted: it would name a file outside the store.
  invalid_task_id,
  // The file layer's text.
  io,
  // The store directory's path.
  store_not_private,
  // The task id and its schedule text.
  unusable_interval,
  // A cadence with both an interval and a cron expression.
  cadence_ambiguous,
  // A cadence with neither.
  cadence_missing,
  // A cron cadence of a task that is not durable.
  cron_not_durable,
  // The task store's text.
  not_persisted,
  // The OS schedule's text, its class kept.
  os_schedule,
};

constexpr std::string_view error_format(SchedulerErrc e) {
  switch (e) {
    case SchedulerErrc::invalid_task_id: return "invalid task id {}: it must not hold '/', '\\' or NUL";
    case SchedulerErrc::io: return "{}";
    case SchedulerErrc::store_not_private: return "task store directory {} is not a private directory of this user";
    case SchedulerErrc::unusable_interval:
      return "task {} has an unusable interval schedule \"{}\": the wait must be a finite, non-negative number of "
             "seconds below 2^64";
    case SchedulerErrc::cadence_ambiguous: return "cadence must specify only one of interval_secs or cron";
    case SchedulerErrc::cadence_missing: return "cadence must specify interval_secs or cron";
    case SchedulerErrc::cron_not_durable:
      return "a cron cadence is scheduled via the OS backend (durable); set durable:true, or use interval_secs for a "
             "daemon-native timer";
    case SchedulerErrc::not_persisted: return "could not persist scheduled task: {}";
    case SchedulerErrc::os_schedule: return "{}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(SchedulerErrc e) {
  using halyn_core::FailureClass;
  switch (e) {
    case SchedulerErrc::invalid_task_id:
    case SchedulerErrc::unusable_interval:
    case SchedulerErrc::cadence_ambiguous:
    case SchedulerErrc::cadence_missing:
    case SchedulerErrc::cron_not_durable: return FailureClass::invalid_input;
    case SchedulerErrc::io:
    case SchedulerErrc::not_persisted:
    case SchedulerErrc::os_schedule: return FailureClass::internal;
    // Someone else's directory, or a link, sits where the store should be.
    case SchedulerErrc::store_not_private: return FailureClass::permission_denied;
  }
  return FailureClass::internal;
}

using SchedulerError = halyn_core::Error<SchedulerErrc>;

template <class T>
using SchedulerResult = halyn_core::Result<T, SchedulerError>;

// File-layer failures are `io` with the file layer's text.
SchedulerError wrap_error(std::type_identity<SchedulerErrc>, const halyn_core::FsError& e);

}  // namespace halyn_scheduler
