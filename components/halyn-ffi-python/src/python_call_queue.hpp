// One queue of calls into Python, shared by tasks that call Python often and
// at once (the actions of one proposal run).
//
// Calls are served in the order they arrive, one at a time, by a single
// blocking-pool thread that takes the interpreter lock once for the calls it
// finds queued in a row, gives it back and goes back to the pool when the
// queue runs dry (or when Python refuses calls: the calls still queued then
// fail as `call_python` does). A call queued by a runtime worker sends for
// that thread only once the worker's handler is through, so that the calls
// of the callers it starts in one go are served in one batch. Waiting calls
// hold no thread: without the queue each would hold a pool thread of its
// own, blocked on the interpreter lock that serialises them anyway, and a
// level of a thousand concurrent actions would start hundreds of threads.
// The callers of served calls resume in call order from one task on their
// executor, which goes on with the calls served while it ran, so that they
// do not run side by side only to queue for the same locks. When nothing is queued behind
// a call and no earlier caller waits to resume, the serving thread resumes
// the caller itself, with the lock given back, as a worker would (see
// `run_as_worker`; a caller bound to a strand always resumes through it):
// a caller that makes its calls one after another then queues its next call
// on the thread that serves it, and neither side waits for a wake-up. A call
// that blocks (a sleeping tool) therefore delays the calls queued behind it,
// and so does the resumed caller until it waits again.
//
// Thread-safety: `call` from any runtime task. The queue may be destroyed
// while a call is still being served: the serving thread keeps what it needs.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "entry.hpp"
#include "halyn/core/runtime.hpp"

namespace halyn_ffi_python {

class PythonCallQueue {
 public:
  PythonCallQueue();

  // As `call_python`: runs `fn` with the interpreter lock held, after the
  // calls queued before it, and resumes the awaiting coroutine on its own
  // executor with fn's value or exception.
  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F&>> call(F fn);

 private:
  // A caller's continuation and the executor it was meant for.
  using Resumption = std::pair<boost::asio::any_io_executor, std::move_only_function<void()>>;

  struct Jobs : std::enable_shared_from_this<Jobs> {
    std::mutex mutex;
    std::deque<std::move_only_function<void()>> pending;
    // Whether a pool thread is serving `pending`.
    bool served = false;
    // Continuations of served calls waiting for the one task, posted to
    // `done_on`, that resumes them all: a worker is woken once for them, not
    // once per call. `done_on` stays set until that task found `done` empty.
    std::vector<std::move_only_function<void()>> done;
    std::optional<boost::asio::any_io_executor> done_on;
    // Tasks resuming callers together, posted and not yet ended.
    std::size_t resuming = 0;
    // Touched by the serving thread only, while it runs a call: whether the
    // call's caller may be resumed right there, and that caller once it may.
    bool may_resume_here = false;
    std::optional<Resumption> resume_here;
  };

  void enqueue(std::move_only_function<void()> job);
  // Runs a served call's continuation on `target`, with the others handed
  // back before a worker took them, or on the serving thread itself when
  // nothing waits behind it. Called by the serving thread, which keeps `jobs`
  // alive meanwhile.
  static void hand_back(Jobs& jobs, const boost::asio::any_io_executor& target,
                        std::move_only_function<void()> continuation);
  static void resume_done(const std::shared_ptr<Jobs>& jobs, const boost::asio::any_io_executor& target);
  static void serve(Jobs& jobs);
  // Serves the queued calls with the interpreter lock held until the queue
  // runs dry (true), a caller is to be resumed here (true, with `resume`
  // set) or Python refuses calls (false). Once the queue ran dry another
  // thread may serve it: only `resume` tells this one what is left to do.
  static bool serve_batch(Jobs& jobs, std::optional<Resumption>& resume);
  // The next queued job; none (and the queue marked unserved) when it is dry.
  static std::optional<std::move_only_function<void()>> next_job(Jobs& jobs);

  std::shared_ptr<Jobs> jobs_;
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
      [jobs = jobs_.get()](const boost::asio::any_io_executor& target, std::move_only_function<void()> continuation) {
        hand_back(*jobs, target, std::move(continuation));
      });
}

}  // namespace halyn_ffi_python
