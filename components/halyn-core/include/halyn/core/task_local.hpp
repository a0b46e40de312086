// Values that belong to a task on the asynchronous runtime, not to a thread.
//
// A `TaskLocal<T>` is a key declared once, as a namespace-scope constant:
//
//   inline constexpr halyn_core::TaskLocal<RemoteDeadline> kRemoteDeadline;
//
// `co_await key.scoped(value, op)` runs `op` with `value` installed:
// `key.current()` answers it in `op` and in everything `op` awaits, after
// each suspension, on whichever worker resumes it, on the thread waiting in
// `block_on` for work marked `on_calling_thread`, on a blocking-pool thread
// that continues the task (`run_as_worker`), and inside `run_blocking`'s
// function. An inner scope of the same key hides the outer one until it ends;
// scopes of different keys nest freely. Outside every scope, and in any other
// task, `current()` answers none.
//
// How: `scoped` runs `op` as a child task on an executor that wraps the
// caller's and installs the scope's values on the thread around each handler
// it runs; `run_posted` (runtime.hpp) carries the values of the task it
// serves to the thread that runs its function and resumes it. So a task that
// `op` spawns on its own executor (`this_coro::executor`) belongs to the
// operation and sees the values too; a task spawned on the runtime's executor
// does not. A handler another task runs inline (a `dispatch` from inside the
// scope) would see them as well: the runtime's primitives resume their
// waiters by posting, never inline. Cancellation of the awaiting coroutine
// reaches `op`, and an exception of `op` propagates to it.
//
// The values are immutable once installed and shared by the threads that
// resume the task, so `T` must be safe to read from several threads at once.
//
// Thread-safety: a key may be read and scoped from any thread at once.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace halyn_core {

namespace detail {

// One installed value and the scopes around it, innermost first. Frames are
// never changed once built; a scope adds one in front of its task's chain.
struct TaskLocalFrame {
  const void* key;
  std::shared_ptr<const void> value;
  std::shared_ptr<const TaskLocalFrame> outer;
};

using TaskLocals = std::shared_ptr<const TaskLocalFrame>;

// The values of the task whose handler runs on this thread (null for none).
const TaskLocals& current_task_locals() noexcept;

// Installs `locals` on this thread for the guard's life and puts back what
// was there before, so that nested handlers restore their caller's values.
class TaskLocalsInstalled {
 public:
  explicit TaskLocalsInstalled(TaskLocals locals) noexcept;
  ~TaskLocalsInstalled();
  TaskLocalsInstalled(const TaskLocalsInstalled&) = delete;
  TaskLocalsInstalled& operator=(const TaskLocalsInstalled&) = delete;

 private:
  TaskLocals saved_;
};

// Whether this thread drives the runtime and a handler of `inner` may run
// on any thread that does. Defined with the runtime's threads
// (runtime_io_thread.cpp), the floor that knows them; this floor only asks.
bool runs_at_once_here(const boost::asio::any_io_executor& inner);

// An executor that runs every function through `inner` with `locals`
// installed around it.
class TaskLocalExecutor {
 public:
  TaskLocalExecutor(boost::asio::any_io_executor inner, TaskLocals locals, bool never_blocking = false) noexcept
      : inner_(std::move(inner)), locals_(std::move(locals)), never_blocking_(never_blocking) {}

  boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept {
    return boost::asio::query(inner_, boost::asio::execution::context);
  }
  boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) const noexcept {
    if (never_blocking_) return boost::asio::execution::blocking.never;
    return boost::asio::execution::blocking.possibly;
  }
  TaskLocalExecutor require(boost::asio::execution::blocking_t::never_t never) const {
    return TaskLocalExecutor(boost::asio::require(inner_, never), locals_, true);
  }
  TaskLocalExecutor require(boost::asio::execution::blocking_t::possibly_t possibly) const {
    return TaskLocalExecutor(boost::asio::prefer(inner_, possibly), locals_, false);
  }

  template <class F>
  void execute(F&& f) const {
    // A dispatch on a thread that drives the runtime, of a scope whose
    // handlers may run on any such thread, runs at once, as a worker runs a
    // dispatch of its own context: a task that an I/O thread resumed in
    // place (runtime_io_thread.hpp) goes on there instead of waking a worker
    // at each scope it enters or leaves.
    if (!never_blocking_ && runs_at_once_here(inner_)) {
      TaskLocalsInstalled installed(locals_);
      std::forward<F>(f)();
      return;
    }
    inner_.execute([locals = locals_, f = std::decay_t<F>(std::forward<F>(f))]() mutable {
      TaskLocalsInstalled installed(std::move(locals));
      std::move(f)();
    });
  }

  // The executor it runs functions through, and the values it installs.
  const boost::asio::any_io_executor& inner() const noexcept { return inner_; }
  const TaskLocals& locals() const noexcept { return locals_; }

  friend bool operator==(const TaskLocalExecutor& a, const TaskLocalExecutor& b) noexcept {
    return a.inner_ == b.inner_ && a.locals_ == b.locals_ && a.never_blocking_ == b.never_blocking_;
  }

 private:
  boost::asio::any_io_executor inner_;
  TaskLocals locals_;
  bool never_blocking_;
};

// Looks `key` up in the values of the running task, innermost scope first.
const void* find_task_local(const void* key) noexcept;

// The completion of a scope's child task: the awaiting coroutine may be
// resumed inline from the child's last handler, so its own values are put
// back around it.
template <class Handler>
class ResumedWithTaskLocals {
 public:
  ResumedWithTaskLocals(Handler handler, TaskLocals locals)
      : handler_(std::move(handler)), locals_(std::move(locals)) {}

  // The awaiting coroutine's executor under its own values: the end of a
  // child that ran on a thread of the runtime resumes it there at once, as
  // its start ran there (TaskLocalExecutor::execute).
  using executor_type = boost::asio::any_io_executor;
  executor_type get_executor() const noexcept {
    return TaskLocalExecutor(boost::asio::get_associated_executor(handler_), locals_);
  }
  using cancellation_slot_type = boost::asio::associated_cancellation_slot_t<Handler>;
  cancellation_slot_type get_cancellation_slot() const noexcept {
    return boost::asio::get_associated_cancellation_slot(handler_);
  }

  template <class... Args>
  void operator()(Args&&... args) {
    TaskLocalsInstalled installed(std::move(locals_));
    std::move(handler_)(std::forward<Args>(args)...);
  }

 private:
  Handler handler_;
  TaskLocals locals_;
};

// The completion signature of `co_spawn` for an operation answering R.
template <class R>
struct SpawnedSignature {
  using type = void(std::exception_ptr, R);
};
template <>
struct SpawnedSignature<void> {
  using type = void(std::exception_ptr);
};

// Runs `op` as a child task whose values are the caller's with `value`
// under `key` in front.
template <class R>
boost::asio::awaitable<R> run_with_task_local(const void* key, std::shared_ptr<const void> value,
                                              boost::asio::awaitable<R> op) {
  using Signature = typename SpawnedSignature<R>::type;
  auto executor = co_await boost::asio::this_coro::executor;
  TaskLocals outer = current_task_locals();
  auto frame = std::make_shared<const TaskLocalFrame>(TaskLocalFrame{key, std::move(value), outer});
  TaskLocalExecutor scoped_executor(std::move(executor), std::move(frame));
  auto initiate = [&op, &scoped_executor, &outer](auto handler) {
    using Resumed = ResumedWithTaskLocals<decltype(handler)>;
    boost::asio::co_spawn(std::move(scoped_executor), std::move(op), Resumed(std::move(handler), std::move(outer)));
  };
  co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, Signature>(
      std::move(initiate), boost::asio::use_awaitable);
}

}  // namespace detail

template <class T>
class TaskLocal {
 public:
  static_assert(std::is_copy_constructible_v<T>, "a task-local value is read by copy");

  constexpr TaskLocal() noexcept = default;
  TaskLocal(const TaskLocal&) = delete;
  TaskLocal& operator=(const TaskLocal&) = delete;

  // The value of the innermost scope of this key around the running task, or
  // none outside every scope.
  std::optional<T> current() const {
    const void* found = detail::find_task_local(this);
    if (found == nullptr) return std::nullopt;
    return *static_cast<const T*>(found);
  }

  // Runs `op` with `value` installed for it and everything it awaits.
  template <class R>
  boost::asio::awaitable<R> scoped(T value, boost::asio::awaitable<R> op) const {
    std::shared_ptr<const void> held = std::make_shared<const T>(std::move(value));
    return detail::run_with_task_local(this, std::move(held), std::move(op));
  }

 private:
  // Keeps every key at an address of its own, which is what names it.
  char identity_ = 0;
};

}  // namespace halyn_core
