// An I/O context of its own, run by one named thread, for a component that
// wants one socket's events handled on the thread where epoll returned them
// instead of being handed between the runtime's workers.
//
// The thread drives the runtime as a worker does: `block_on` refuses there,
// and a dispatch to `dispatching_executor(runtime().executor())` runs on it at
// once. It runs until `release` was called and the work in hand is done, or
// until `stop_runtime`, which stops it with the workers and waits for it (and
// joins it) as for them. Work queued on a stopped context never runs.
//
// Whatever is built on the context (sockets, timers) must hold the IoThread
// (a shared_ptr) for as long as it lives: the context goes with the last
// holder, never before the thread left it.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "halyn/core/runtime.hpp"
#include "halyn/core/task_local.hpp"

namespace halyn_core {

class IoThread;

// Whether a handler of `executor` may run on any thread that drives the
// runtime: the executor is the runtime workers' own, or a task-local scope
// (task_local.hpp) over one. A strand, a caller's queue or any other
// executor keeps its own guarantees and answers false.
bool runs_on_any_runtime_thread(const boost::asio::any_io_executor& executor);

// Runs `f` at once on this thread as `executor` would run it (with a
// task-local scope's values installed around it) when
// `runs_on_any_runtime_thread(executor)` and this thread drives the runtime;
// otherwise answers false and leaves `f` alone. An I/O thread that resumes a
// waiter this way spares the wake-up of a worker.
template <class F>
bool run_here_as(const boost::asio::any_io_executor& executor, F&& f) {
  if (!driving_runtime() || !runs_on_any_runtime_thread(executor)) return false;
  // The executor nearest the handler holds the values of its scope, chained
  // to those of the scopes around it: they are all the handler sees.
  std::optional<detail::TaskLocalsInstalled> installed;
  if (const auto* scoped = executor.target<detail::TaskLocalExecutor>()) installed.emplace(scoped->locals());
  std::forward<F>(f)();
  return true;
}

namespace detail {
// For `stop_runtime`: stops every IoThread and refuses new ones; waits up to
// `limit` for their threads to leave, and joins those that left.
void stop_io_threads(std::chrono::milliseconds limit);
}  // namespace detail

class IoThread {
 public:
  using Executor = boost::asio::io_context::executor_type;

  // Starts the thread `name` (at most 15 bytes show). Fails with `stopped`
  // after `stop_runtime` and with `unavailable` when the system refuses the
  // thread.
  static Result<std::shared_ptr<IoThread>, RuntimeError> start(std::string_view name);

  ~IoThread();
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;

  Executor executor() { return io_.get_executor(); }

  // True on the thread itself.
  bool runs_here() const { return std::this_thread::get_id() == id_; }

  // The thread ends once no work is left on the context.
  void release();

  // Waits up to `limit` for the thread to leave the context (at once on the
  // thread itself); false when it is still inside.
  bool wait_ended(std::chrono::milliseconds limit);

  // For the owner that stops it: waits up to `limit` for the thread to leave
  // the context, then joins it, so that all it did happens before what the
  // caller does next (the process's exit handlers, say). False when it is
  // still inside (it is then left to end on its own) or on the thread itself.
  bool join(std::chrono::milliseconds limit);

 private:
  friend void detail::stop_io_threads(std::chrono::milliseconds limit);
  IoThread() = default;
  void run();
  // Joins the thread when it has left the context and nobody joined it yet.
  void join_if_left();

  boost::asio::io_context io_{1};
  std::mutex mutex_;
  std::optional<boost::asio::executor_work_guard<Executor>> keep_;  // under `mutex_`
  std::condition_variable left_;
  bool ended_ = false;  // under `mutex_`
  std::thread thread_;
  std::thread::id id_;
};

}  // namespace halyn_core
