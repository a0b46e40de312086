#include "halyn/state/restore_failure_injector.hpp"

namespace halyn_state {

void RestoreFailureInjector::push(RestoreFailurePoint point) {
  std::lock_guard lock(mutex_);
  queue_.push_back(point);
}

halyn_core::Result<void, RestoreError> RestoreFailureInjector::check(RestoreFailurePoint point) {
  std::lock_guard lock(mutex_);
  if (queue_.empty() || queue_.front() != point) return {};
  queue_.pop_front();
  switch (point) {
    case RestoreFailurePoint::before_publication: return halyn_core::fail(RestoreErrc::injected_before_publication);
    case RestoreFailurePoint::parent_directory_sync:
      return halyn_core::fail(RestoreErrc::injected_parent_directory_sync);
  }
  return {};
}

}  // namespace halyn_state
