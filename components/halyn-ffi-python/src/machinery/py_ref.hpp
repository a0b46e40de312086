// A strong reference to a Python object that engines may hold and drop on
// any thread.
//
// Engines keep Python callables (tools, agents) in objects that outlive the
// call that created them and die on runtime threads that do not hold the
// interpreter lock. Dropping a reference there would corrupt the interpreter,
// so a PyRef given up without the lock is queued and released the next time
// a thread of this module takes the lock (`release_pending_references`).
#pragma once

#include <pybind11/pybind11.h>

#include <utility>

namespace halyn_ffi_python {

class PyRef {
 public:
  // Takes a new strong reference to `object`; needs the interpreter lock.
  explicit PyRef(pybind11::handle object);
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  // The moved-from PyRef holds nothing; no lock needed.
  PyRef(PyRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  PyRef& operator=(PyRef&&) = delete;
  // Releases now when this thread holds the interpreter lock, else later.
  ~PyRef();

  // Borrowed; use it only with the interpreter lock held.
  pybind11::handle get() const { return object_; }

 private:
  PyObject* object_;
};

// Releases the references queued by PyRefs dropped without the interpreter
// lock. Needs the lock; cheap when nothing is queued.
void release_pending_references();

}  // namespace halyn_ffi_python
