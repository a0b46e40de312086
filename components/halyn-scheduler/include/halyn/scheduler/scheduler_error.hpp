// The one error of the task store and the executor's loops: its kinds, their
// display texts (what callers and Python see) and what a caller should do
// about each.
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
};

constexpr std::string_view error_format(SchedulerErrc e) {
  switch (e) {
    case SchedulerErrc::invalid_task_id: return "invalid task id {}: it must not hold '/', '\\' or NUL";
    case SchedulerErrc::io: return "{}";
    case SchedulerErrc::store_not_private: return "task store directory {} is not a private directory of this user";
    case SchedulerErrc::unusable_interval:
      return "task {} has an unusable interval schedule \"{}\": the wait must be a finite, non-negative number of "
             "seconds below 2^64";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(SchedulerErrc e) {
  using halyn_core::FailureClass;
  switch (e) {
    case SchedulerErrc::invalid_task_id:
    case SchedulerErrc::unusable_interval: return FailureClass::invalid_input;
    case SchedulerErrc::io: return FailureClass::internal;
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
