// Executors that let a thread blocked in `block_on` do its work itself.
//
// Work marked `on_calling_thread` (runtime.hpp) runs on a `CallerExecutor`:
// its handlers queue for the calling thread, which runs them while it waits,
// so the work starts at once on that thread and a completion that arrives
// from a runtime thread costs one wake-up of the caller and nothing else.
// Once `block_on` returns, the queue hands what is left (a detached child of
// the work, a late completion) to the runtime's workers, where it runs as if
// it had been spawned there; the executor stays usable for as long as
// anything holds it. Timers, sockets and other I/O objects made on it belong
// to the runtime's I/O context: only their completions come back to the
// caller.
//
// `dispatching_executor` wraps a runtime executor so that a dispatch runs the
// function at once on any thread that drives the runtime, the caller of
// `block_on` included, instead of only on a worker. A strand built over it
// lets a blocked caller do a short piece of socket work (a write that fits)
// on its own thread, with the strand's exclusion intact.
//
// Thread-safety: executors are copied and used from any thread.
#pragma once

#include <utility>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/require.hpp>

namespace halyn_core {

bool driving_runtime();

namespace detail {

// An executor whose `Target` decides where a function runs, told whether
// the function may run before `execute` returns.
template <class Target>
class ExecutorShell {
 public:
  explicit ExecutorShell(Target target, bool never_blocking = false) noexcept
      : target_(std::move(target)), never_blocking_(never_blocking) {}

  boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept {
    return target_.context();
  }
  boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) const noexcept {
    if (never_blocking_) return boost::asio::execution::blocking.never;
    return boost::asio::execution::blocking.possibly;
  }
  ExecutorShell require(boost::asio::execution::blocking_t::never_t) const noexcept { return ExecutorShell(target_, true); }
  ExecutorShell require(boost::asio::execution::blocking_t::possibly_t) const noexcept {
    return ExecutorShell(target_, false);
  }

  template <class F>
  void execute(F&& f) const {
    target_.execute(std::forward<F>(f), !never_blocking_);
  }

  friend bool operator==(const ExecutorShell&, const ExecutorShell&) noexcept = default;

 private:
  Target target_;
  bool never_blocking_;
};

// The work of one `block_on` call, run by the thread that waits for it.
class CallerQueue {
 public:
  explicit CallerQueue(boost::asio::any_io_executor runtime) : runtime_(std::move(runtime)) {}

  // True on the thread running this queue, while it runs it.
  bool runs_here() const noexcept;

  // Queues `job` for the thread running this queue, or hands it to the
  // runtime once the queue is closed (`may_run_now` as for an executor).
  void push(std::move_only_function<void()> job, bool may_run_now);

  // On the waiting thread: runs queued jobs, sleeping while there are none,
  // until `done` is set (by a job), then closes the queue. After
  // `stop_runtime` no job runs any more and this never returns.
  void run_until(const bool& done);

  boost::asio::execution_context& context() const;

 private:
  void close();
  void hand_to_runtime(std::move_only_function<void()> job, bool may_run_now);

  const boost::asio::any_io_executor runtime_;
  std::mutex mutex_;
  std::vector<std::move_only_function<void()>> jobs_;  // under `mutex_`
  bool open_ = true;                                   // under `mutex_`
  bool sleeping_ = false;                              // under `mutex_`: the owner waits on `wakes_`
  std::atomic<int> wakes_{0};
};

struct CallerTarget {
  std::shared_ptr<CallerQueue> queue;

  boost::asio::execution_context& context() const { return queue->context(); }
  template <class F>
  void execute(F&& f, bool may_run_now) const {
    if (may_run_now && queue->runs_here()) {
      std::decay_t<F>(std::forward<F>(f))();
    } else {
      queue->push(std::move_only_function<void()>(std::forward<F>(f)), may_run_now);
    }
  }
  friend bool operator==(const CallerTarget&, const CallerTarget&) noexcept = default;
};

using CallerExecutor = ExecutorShell<CallerTarget>;

// Holds the I/O context's own executor, not a type-erased one: small enough
// to sit inside an any_io_executor without a shared allocation.
struct DispatchingTarget {
  boost::asio::io_context::executor_type runtime;

  boost::asio::execution_context& context() const { return runtime.context(); }
  template <class F>
  void execute(F&& f, bool may_run_now) const {
    if (may_run_now && driving_runtime()) {
      std::decay_t<F>(std::forward<F>(f))();
    } else if (may_run_now) {
      runtime.execute(std::forward<F>(f));
    } else {
      boost::asio::require(runtime, boost::asio::execution::blocking.never).execute(std::forward<F>(f));
    }
  }
  friend bool operator==(const DispatchingTarget&, const DispatchingTarget&) noexcept = default;
};

}  // namespace detail

// `runtime` (an executor of the runtime's workers), whose dispatch also runs
// at once on the caller of `block_on` and on the blocking pool. An executor
// of anything but an I/O context comes back as it was.
inline boost::asio::any_io_executor dispatching_executor(const boost::asio::any_io_executor& runtime) {
  const auto* context = runtime.target<boost::asio::io_context::executor_type>();
  if (context == nullptr) return runtime;
  return detail::ExecutorShell<detail::DispatchingTarget>(detail::DispatchingTarget{*context});
}

}  // namespace halyn_core
