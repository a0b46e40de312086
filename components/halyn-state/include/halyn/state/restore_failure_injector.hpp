// Scripted failures of a journal rewrite, for durability tests.
//
// A store built with an injector consults it at two points of every journal
// rewrite (and at the directory sync of a write's reconciliation). Each
// queued point fails exactly one consultation, in queue order: a point fails
// only while it is at the head of the queue, and a consultation of another
// point leaves the queue as it is. An empty queue fails nothing.
//
// Thread-safety: shared by `std::shared_ptr`; any thread, the queue has its
// own lock.
#pragma once

#include <deque>
#include <mutex>

#include "halyn/core/error.hpp"
#include "halyn/state/error.hpp"

namespace halyn_state {

enum class RestoreFailurePoint {
  // The finished replacement is about to be renamed over the journal.
  before_publication,
  // The journal's directory is about to be synced.
  parent_directory_sync,
};

class RestoreFailureInjector {
 public:
  void push(RestoreFailurePoint point);

  // Fails with the point's injected kind when the point is at the head of
  // the queue, removing it; otherwise succeeds and changes nothing.
  halyn_core::Result<void, RestoreError> check(RestoreFailurePoint point);

 private:
  std::mutex mutex_;
  std::deque<RestoreFailurePoint> queue_;
};

}  // namespace halyn_state
