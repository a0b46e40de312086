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
// A Python thread that gives the lock back to wait on the runtime
// (`run_async`) takes it back through `ReleasedInterpreterLock`: once exit
// began on another thread, it never takes it back (see there).
//
// A thread that serves many calls in a row (a Python call queue) holds the
// lock across them with `serve_with_interpreter_lock`, under the same guard,
// and keeps one thread state for its whole life instead of one per call.
//
// Thread-safety: every function may be called from any thread;
// `with_interpreter_lock` and `serve_with_interpreter_lock` must not be called
// with the lock already held.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <utility>

#include "machinery/py_ref.hpp"

namespace halyn_ffi_python {

namespace detail {
// Counts the calling thread in; false (and not counted) when it must not take
// the lock.
bool enter_python();
void leave_python();
// Counts the thread out at the end of the scope of a successful enter_python.
struct LeavePython {
  ~LeavePython() { leave_python(); }
};
// True once exit began or the interpreter finalizes.
bool python_calls_refused();
// Counts a thread that gave the lock back in again, to take it back; false
// (and not counted) once exit began on another thread.
bool enter_to_retake();

// The interpreter lock, taken for the scope with the calling thread's own
// thread state: made on the thread's first use and kept until the thread
// ends (then released, unless exit began: the interpreter frees it itself).
// The thread must be counted in (enter_python) and not hold the lock.
class KeptThreadLock {
 public:
  KeptThreadLock();
  ~KeptThreadLock();
  KeptThreadLock(const KeptThreadLock&) = delete;
  KeptThreadLock& operator=(const KeptThreadLock&) = delete;
};
}  // namespace detail

// Runs `fn` with the interpreter lock held (after releasing the references
// queued by PyRefs dropped elsewhere); false, without running it, when the
// interpreter is finalizing or the module stopped its calls into Python.
template <class F>
bool with_interpreter_lock(F&& fn) {
  if (!detail::enter_python()) return false;
  detail::LeavePython leave;
  pybind11::gil_scoped_acquire gil;
  release_pending_references();
  std::forward<F>(fn)();
  return true;
}

// Runs `serve()` with the interpreter lock held for as long as it answers
// true, checking between two runs that Python still takes calls; answers
// false, with the lock given back, when Python refuses them (before the first
// run or between two), true once `serve()` answered false.
template <class Serve>
bool serve_with_interpreter_lock(Serve&& serve) {
  if (!detail::enter_python()) return false;
  detail::LeavePython leave;
  detail::KeptThreadLock lock;
  do {
    release_pending_references();
    if (!serve()) return true;
  } while (!detail::python_calls_refused());
  return false;
}

// The interpreter lock given back for the scope of a blocking wait by a
// thread that holds it. At the scope's end the thread takes it back, unless
// exit began on another thread: Python then frees this thread's state and
// ends any such thread that takes the lock by unwinding it from inside the
// acquisition, which C++ cannot survive. The thread parks for good instead
// (the process is ending; the thread never touches Python again), as the
// interpreter's own daemon threads do. A thread that took its turn before
// exit began is counted inside, so the exit waits for it as for the others.
class ReleasedInterpreterLock {
 public:
  ReleasedInterpreterLock();
  ~ReleasedInterpreterLock();
  ReleasedInterpreterLock(const ReleasedInterpreterLock&) = delete;
  ReleasedInterpreterLock& operator=(const ReleasedInterpreterLock&) = delete;

 private:
  PyThreadState* saved_;
};

// Refuses every later `with_interpreter_lock` and waits up to `limit` for
// the calls inside to end, with the interpreter lock released. Called with
// the lock held, at the interpreter's exit.
void stop_python_calls(std::chrono::milliseconds limit);

}  // namespace halyn_ffi_python
