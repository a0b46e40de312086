// One queue of calls into Python, shared by tasks that call Python often and
// at once (the actions of one proposal run).
//
// Calls start in the order they arrive. A blocking-pool thread serves them:
// it takes the interpreter lock once for the calls it finds queued in a row,
// gives it back and goes back to the pool when the queue runs dry (or when
// Python refuses calls: the calls still queued then fail as `call_python`
// does). Calls that return at once are all served that way, by one thread:
// without the queue each would hold a pool thread of its own, blocked on the
// interpreter lock that serialises them anyway, and a level of a thousand
// concurrent actions would start hundreds of threads. Waiting calls hold no
// thread.
//
// A call that does not return (a tool that sleeps or waits on the network, a
// child process or a lock, with the interpreter lock given back) must not hold
// back the calls queued behind it. While calls wait behind a call in flight,
// a watcher looks at the queue every grace period (`kStallGrace`): when a thread is inside a call
// and no call returned since its last look, it sends for one more serving
// thread. That thread's first act, once it holds the interpreter lock, tells
// whether the calls in flight gave the lock back without returning: if still
// no call returned since it was sent for, it serves the queue beside them,
// and the watcher of this queue, whose calls are now known to wait, looks
// more often from then on (`kWaitingCallsGrace`), so that a level of waiting
// calls fans out one thread per look. If a call did return meanwhile, the
// threads in flight are making progress (a serving thread that the machine's
// load held up, say) and it leaves at once. The grace decides how soon a
// waiting call is noticed, never whether: every look that finds no progress
// while calls wait adds a thread, unless one is already on its way or
// `max_in_flight` threads serve the queue (64, or the blocking pool's limit
// if larger); calls beyond them wait their turn and never fail. Each serving
// thread ends once it finds the queue dry.
//
// A call queued by a runtime worker sends for the first serving thread only
// once the worker's handler is through, so that the calls of the callers it
// starts in one go are served in one batch. The callers of served calls
// resume in call order from one task on their executor, which goes on with
// the calls served while it ran, so that they do not run side by side only to
// queue for the same locks. When nothing is queued behind a call and no
// earlier caller waits to resume, the serving thread resumes the caller
// itself, with the lock given back, as a worker would (see `run_as_worker`; a
// caller bound to a strand always resumes through it): a caller that makes
// its calls one after another then queues its next call on the thread that
// serves it, and neither side waits for a wake-up. Calls queued meanwhile by
// other callers wait for that caller to wait again: the watcher looks only
// while a call is in flight, so that a caller making its calls in turn
// wakes no worker for it.
//
// Thread-safety: `call` from any runtime task. The queue may be destroyed
// while a call is still being served: the serving threads and the watcher
// keep what they need.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <type_traits>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "halyn/core/runtime.hpp"
#include "machinery/entry.hpp"

namespace halyn_ffi_python {

namespace detail {
// The calls of one queue, their serving threads and the watcher: shared with
// the threads serving them, which may outlive the queue.
struct QueuedCalls;
// Runs a served call's continuation on `target`, with the others handed back
// before a worker took them, or on the serving thread itself when nothing
// waits behind it. Called by the serving thread, which keeps `calls` alive.
void hand_back(QueuedCalls& calls, const boost::asio::any_io_executor& target,
               std::move_only_function<void()> continuation);
}  // namespace detail

class PythonCallQueue {
 public:
  struct Options {
    // Threads serving the queue at most; 0 for the default above.
    std::size_t max_in_flight = 0;
  };

  // How long calls may wait behind a call that has not returned before the
  // watcher adds a serving thread: short against a tool that waits on
  // anything outside, long against calls that return at once, for which
  // every look is a wake-up of a worker for nothing. The second grace holds
  // once the queue's calls are known to wait.
  static constexpr std::chrono::microseconds kStallGrace{500};
  static constexpr std::chrono::microseconds kWaitingCallsGrace{125};

  PythonCallQueue() : PythonCallQueue(Options{}) {}
  explicit PythonCallQueue(Options options);

  // As `call_python`: runs `fn` with the interpreter lock held, once the
  // calls queued before it started, and resumes the awaiting coroutine on its
  // own executor with fn's value or exception.
  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F&>> call(F fn);

 private:
  void enqueue(std::move_only_function<void()> job);

  std::shared_ptr<detail::QueuedCalls> calls_;
};

namespace detail {
// True on a thread serving a PythonCallQueue while it holds the interpreter
// lock for it.
bool serving_python_calls();
}  // namespace detail

template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> PythonCallQueue::call(F fn) {
  // Answers run_posted's awaitable itself rather than awaiting it in a
  // coroutine of its own: each of a thousand waiting calls then holds one
  // frame, not two, and resumes its caller through one frame fewer.
  auto served = [fn = std::move(fn)]() mutable {
    if (!detail::serving_python_calls()) throw std::runtime_error(ffi_text(FfiErrc::interpreter_finalizing));
    return fn();
  };
  return halyn_core::detail::run_posted(
      std::move(served), [this](std::move_only_function<void()> job) { enqueue(std::move(job)); },
      [calls = calls_.get()](const boost::asio::any_io_executor& target, std::move_only_function<void()> continuation) {
        detail::hand_back(*calls, target, std::move(continuation));
      });
}

}  // namespace halyn_ffi_python
