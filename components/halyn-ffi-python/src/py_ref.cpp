#include "py_ref.hpp"

#include <atomic>
#include <mutex>
#include <vector>

namespace halyn_ffi_python {
namespace {

std::mutex pending_mutex;
std::vector<PyObject*> pending;
// Mirrors `!pending.empty()` so that the common case takes no lock.
std::atomic<bool> has_pending{false};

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
  std::lock_guard lock(pending_mutex);
  pending.push_back(object_);
  has_pending.store(true, std::memory_order_release);
}

void release_pending_references() {
  if (!has_pending.load(std::memory_order_acquire)) return;
  std::vector<PyObject*> released;
  {
    std::lock_guard lock(pending_mutex);
    released.swap(pending);
    has_pending.store(false, std::memory_order_release);
  }
  // A destructor run by Py_DECREF may drop further PyRefs: they land in the
  // now empty queue, not in `released`.
  for (PyObject* object : released) Py_DECREF(object);
}

}  // namespace halyn_ffi_python
