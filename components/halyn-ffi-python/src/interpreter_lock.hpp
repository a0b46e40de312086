// Taking the interpreter lock on a thread that Python did not start.
//
// Once the interpreter finalizes, a thread that takes its lock is ended by
// Python in the middle of C++ code, or finds its thread state already freed:
// no thread of this module may take the lock, or touch a Python object, from
// then on. Every acquisition on the module's own threads (drain threads, the
// blocking pool) goes through `with_interpreter_lock`, which refuses once
// finalization has begun or once `stop_python_calls` ran at exit, and keeps
// count of the threads inside so that exit can wait for them.
//
// Thread-safety: both functions may be called from any thread;
// `with_interpreter_lock` must not be called with the lock already held.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <utility>

#include "py_ref.hpp"

namespace halyn_ffi_python {

namespace detail {
// Counts the calling thread in; false (and not counted) when it must not take
// the lock.
bool enter_python();
void leave_python();
}  // namespace detail

// Runs `fn` with the interpreter lock held (after releasing the references
// queued by PyRefs dropped elsewhere); false, without running it, when the
// interpreter is finalizing or the module stopped its calls into Python.
template <class F>
bool with_interpreter_lock(F&& fn) {
  if (!detail::enter_python()) return false;
  struct Leave {
    ~Leave() { detail::leave_python(); }
  } leave;
  pybind11::gil_scoped_acquire gil;
  release_pending_references();
  std::forward<F>(fn)();
  return true;
}

// Refuses every later `with_interpreter_lock` and waits up to `limit` for
// the calls inside to end, with the interpreter lock released. Called with
// the lock held, at the interpreter's exit.
void stop_python_calls(std::chrono::milliseconds limit);

}  // namespace halyn_ffi_python
