// The process-wide asynchronous runtime.
//
// One runtime serves the whole process: an I/O context with its timers,
// driven by a fixed pool of worker threads, plus a separate pool that grows on
// demand for work that blocks a thread (waiting for the Python interpreter
// lock, synchronous file or process calls). It is built on first use of
// `runtime()` (never at load time), and never shut down: its threads and any
// tasks still queued live until the process ends.
//
// Code outside the runtime enters it with `block_on`, which runs one
// coroutine there and waits for its end; work marked `on_calling_thread` is
// run by the waiting thread itself instead. A thread that is already driving the
// runtime (a worker, a blocking-pool thread, or a thread inside `block_on`)
// must never block on it again: a worker that waits for work queued behind
// itself can deadlock the pool, so `block_on` refuses instead.
//
// Thread-safety: every function here may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "halyn/core/caller_executor.hpp"
#include "halyn/core/error.hpp"
#include "halyn/core/task_local.hpp"

namespace halyn_core {

// Why a thread could not enter the runtime.
enum class RuntimeErrc {
  reentry,      // the thread already drives it: a caller bug
  unavailable,  // it could not be built
  stopped,      // the host stopped it for its exit
};

constexpr std::string_view error_format(RuntimeErrc e) {
  switch (e) {
    case RuntimeErrc::reentry:
      return "cannot block on the async runtime from a thread that is already driving it "
             "(a runtime worker or a thread inside block_on)";
    case RuntimeErrc::unavailable: return "building the async runtime failed: {}";
    case RuntimeErrc::stopped: return "the async runtime was stopped for the process's exit";
  }
  return "";
}

// Reentry is a bug of the caller; a runtime stopped for the exit is not
// coming back.
constexpr FailureClass failure_class(RuntimeErrc e) {
  switch (e) {
    case RuntimeErrc::reentry: return FailureClass::internal;
    case RuntimeErrc::unavailable: return FailureClass::unavailable;
    case RuntimeErrc::stopped: return FailureClass::cancelled;
  }
  return FailureClass::internal;
}

using RuntimeError = Error<RuntimeErrc>;

namespace detail {
struct RuntimeWorkers;
bool run_as_worker(std::move_only_function<void()>& handler);
}  // namespace detail

class AsyncRuntime {
 public:
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  // Executor of the worker pool: spawn tasks, create timers and sockets on it.
  boost::asio::any_io_executor executor();

  // Number of worker threads driving the executor (fixed once built).
  std::size_t worker_count() const;

 private:
  friend AsyncRuntime& runtime();
  friend void stop_runtime(std::chrono::milliseconds limit);
  friend bool detail::run_as_worker(std::move_only_function<void()>& handler);
  explicit AsyncRuntime(std::unique_ptr<detail::RuntimeWorkers> workers);
  ~AsyncRuntime();

  std::unique_ptr<detail::RuntimeWorkers> workers_;
};

// The one runtime of the process, built on first use. Concurrent first callers
// wait for the one construction. When building fails, throws
// std::runtime_error with the text of `unavailable` and the next call tries
// again.
AsyncRuntime& runtime();

// Builds the runtime unless it exists; fails with `unavailable`, and with
// `stopped` after `stop_runtime`.
Result<void, RuntimeError> start_runtime();

// For a host about to end the process: the runtime stops for good, so that
// no engine code runs while the process's exit handlers tear down what it
// uses. Each worker finishes the handler it runs and leaves; queued work
// never runs and is never destroyed; later `block_on` and `try_block_on`
// fail with `stopped`, and a thread already waiting in `block_on` waits for
// good. The I/O threads of runtime_io_thread.hpp stop with the workers. Waits
// up to `limit` for them all to leave. The blocking pool is
// left alone: its jobs may hold a thread for long, and the host stops its
// own calls into them.
void stop_runtime(std::chrono::milliseconds limit);

// True on the runtime's own threads (workers, the blocking pool and the I/O
// threads) and on a thread that is inside `block_on`.
bool driving_runtime();

namespace detail {

// Marks the calling thread as driving the runtime for the scope. Throws
// std::logic_error when the thread already drives it.
class DrivingScope {
 public:
  DrivingScope();
  ~DrivingScope();
  DrivingScope(const DrivingScope&) = delete;
  DrivingScope& operator=(const DrivingScope&) = delete;
};

// A one-shot signal from a runtime thread to the thread waiting in block_on.
class Completion {
 public:
  void signal();
  void wait();

 private:
  // 0 until signalled; the waiter sleeps on it directly (a futex), so that a
  // wake-up costs one system call on each side and nothing when it is early.
  std::atomic<int> state_{0};
};

// Throws std::runtime_error with the text of `stopped` after `stop_runtime`.
void throw_if_runtime_stopped();

// Queues `job` on the blocking pool, starting a thread when none is idle.
// Never throws: when no thread can be started at all, runs `job` inline.
void post_blocking(std::move_only_function<void()> job) noexcept;

// Runs `handler`, meant for the workers, right on the calling blocking-pool
// thread instead, as a worker would: `stop_runtime` waits for it as for a
// worker's handler, and its failure is logged, never thrown. Once the runtime
// stopped (or before it was built) it runs nothing and answers false; the
// caller may then post the handler, which never runs either. Spares waking a
// worker for a task that the thread at hand can continue.
bool run_as_worker(std::move_only_function<void()>& handler);

}  // namespace detail

// Work for `block_on` that the waiting thread runs itself, instead of
// handing it to a worker and sleeping until it ends (see caller_executor.hpp).
// Meant for a short task that mostly waits for the runtime, such as one
// daemon request: it starts at once, and its end costs the one wake-up of the
// completion it waited for. Every handler of the work runs on the waiting
// thread, one at a time, until the work ends: work that wants the workers'
// parallelism, or that blocks its thread until another of its own handlers
// ran, is not meant for it.
template <class T>
struct OnCallingThread {
  boost::asio::awaitable<T> work;
};

template <class T>
OnCallingThread<T> on_calling_thread(boost::asio::awaitable<T> work) {
  return OnCallingThread<T>{std::move(work)};
}

namespace detail {

template <class T>
T block_on(boost::asio::awaitable<T> work, bool on_calling_thread) {
  DrivingScope scope;
  throw_if_runtime_stopped();
  AsyncRuntime& rt = runtime();
  // Held in an optional so that T needs no default constructor; for void
  // work, whether it finished.
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
  std::exception_ptr error;
  auto spawn = [&result, &error, &work](const auto& executor, auto ended) {
    boost::asio::co_spawn(
        executor,
        [&result, work = std::move(work)]() mutable -> boost::asio::awaitable<void> {
          if constexpr (std::is_void_v<T>) {
            co_await std::move(work);
            result = true;
          } else {
            result.emplace(co_await std::move(work));
          }
        },
        [&error, ended](std::exception_ptr e) {
          error = e;
          ended();
        });
  };
  if (on_calling_thread) {
    bool done = false;
    auto queue = std::make_shared<CallerQueue>(rt.executor());
    spawn(CallerExecutor(CallerTarget{queue}), [&done] { done = true; });
    queue->run_until(done);
  } else {
    Completion completion;
    spawn(rt.executor(), [&completion] { completion.signal(); });
    completion.wait();
  }
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

template <class T>
Result<T, RuntimeError> try_block_on(boost::asio::awaitable<T> work, bool on_calling_thread) {
  if (driving_runtime()) return fail(RuntimeErrc::reentry);
  HALYN_TRY(start_runtime());
  if constexpr (std::is_void_v<T>) {
    block_on(std::move(work), on_calling_thread);
    return {};
  } else {
    return block_on(std::move(work), on_calling_thread);
  }
}

}  // namespace detail

// Runs `work` on the runtime (or, marked `on_calling_thread`, on this thread)
// and blocks the calling thread until it ends; answers its value or rethrows
// its exception. Throws std::logic_error when the calling thread already
// drives the runtime, and the error of `runtime()` when the runtime cannot be
// built or was stopped.
template <class T>
T block_on(boost::asio::awaitable<T> work) {
  return detail::block_on(std::move(work), false);
}
template <class T>
T block_on(OnCallingThread<T> work) {
  return detail::block_on(std::move(work.work), true);
}

// `block_on` for callers that report instead of throwing: fails with
// `reentry` when the calling thread already drives the runtime and with
// `unavailable` when it cannot be built. An exception of `work` propagates.
template <class T>
Result<T, RuntimeError> try_block_on(boost::asio::awaitable<T> work) {
  return detail::try_block_on(std::move(work), false);
}
template <class T>
Result<T, RuntimeError> try_block_on(OnCallingThread<T> work) {
  return detail::try_block_on(std::move(work.work), true);
}

namespace detail {

// Runs a coroutine's continuation on the coroutine's own executor.
struct PostContinuation {
  template <class Executor>
  void operator()(const Executor& target, std::move_only_function<void()> continuation) const {
    boost::asio::post(target, std::move(continuation));
  }
};

// Hands a job running `fn` to `post` (which runs it once, on some other
// thread) and resumes the awaiting coroutine on its own executor with fn's
// value or exception, through `resume(executor, continuation)`, which must
// run the continuation once on that executor and may gather several.
template <class F, class Post, class Resume = PostContinuation>
boost::asio::awaitable<std::invoke_result_t<F&>> run_posted(F fn, Post post, Resume resume = {}) {
  using R = std::invoke_result_t<F&>;
  using Value = std::conditional_t<std::is_void_v<R>, bool, R>;
  auto executor = co_await boost::asio::this_coro::executor;
  auto initiate = [&fn, &post, &resume, executor](auto handler) {
    // The task's values (task_local.hpp) go with it to the thread that runs
    // `fn` and to the one that resumes it, which may be that same thread.
    post([&fn, resume = std::move(resume), executor, locals = current_task_locals(),
          handler = std::move(handler)]() mutable {
      TaskLocalsInstalled installed(locals);
      std::exception_ptr error;
      std::optional<Value> value;
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
          value.emplace(true);
        } else {
          value.emplace(fn());
        }
      } catch (...) {
        error = std::current_exception();
      }
      // Resuming the coroutine here would run it on the posting thread:
      // hand it back to its own executor instead.
      auto target = boost::asio::get_associated_executor(handler, executor);
      // The exception moves too: the resumed side must hold its only
      // reference, never this thread.
      resume(target, [handler = std::move(handler), error = std::move(error), value = std::move(value),
                      locals = std::move(locals)]() mutable {
        TaskLocalsInstalled resumed(std::move(locals));
        handler(error, std::move(value));
      });
    });
  };
  // `fn` stays alive in this frame until the handler resumes it.
  std::optional<Value> value =
      co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                           void(std::exception_ptr, std::optional<Value>)>(
          std::move(initiate), boost::asio::use_awaitable);
  if constexpr (!std::is_void_v<R>) co_return std::move(*value);
}

}  // namespace detail

// Runs `fn` on the blocking pool and resumes the awaiting coroutine on its own
// executor with fn's value or exception. Use it for anything that may hold a
// thread for long (the interpreter lock, synchronous I/O), so that the
// workers stay free for sockets and timers.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(F fn) {
  co_return co_await detail::run_posted(std::move(fn), [](std::move_only_function<void()> job) {
    detail::post_blocking(std::move(job));
  });
}

}  // namespace halyn_core
