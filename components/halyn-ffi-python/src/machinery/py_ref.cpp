#include "machinery/py_ref.hpp"

#include <atomic>
#include <mutex>
#include <vector>

namespace halyn_ffi_python {
namespace {

// The references given up without the lock. Never destroyed: detached
// threads (the drains) drop their PyRefs while the process exits, and a queue
// with static storage would be freed under them by the exit's destructors.
struct PendingReferences {
  std::mutex mutex;
  std::vector<PyObject*> objects;
  // Mirrors `!objects.empty()` so that the common case takes no lock.
  std::atomic<bool> any{false};
};

PendingReferences& pending() {
  static auto* queue = new PendingReferences;
  return *queue;
}

}  // namespace

PyRef::PyRef(pybind11::handle object) : object_(object.inc_ref().ptr()) {}

PyRef::~PyRef() {
  if (object_ == nullptr) return;
  // After finalisation no thread holds the lock again: the object is leaked.
  if (!Py_IsInitialized()) return;
  if (PyGILState_Check()) {
    Py_DECREF(object_);
    return;
  }
  PendingReferences& queue = pending();
  std::lock_guard lock(queue.mutex);
  queue.objects.push_back(object_);
  queue.any.store(true, std::memory_order_release);
}

void release_pending_references() {
  PendingReferences& queue = pending();
  if (!queue.any.load(std::memory_order_acquire)) return;
  std::vector<PyObject*> released;
  {
    std::lock_guard lock(queue.mutex);
    released.swap(queue.objects);
    queue.any.store(false, std::memory_order_release);
  }
  // A destructor run by Py_DECREF may drop further PyRefs: they land in the
  // now empty queue, not in `released`.
  for (PyObject* object : released) Py_DECREF(object);
}

}  // namespace halyn_ffi_python
