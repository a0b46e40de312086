// The locks around the signed-in state, outermost first: the in-process
// queue `AUTH_STATE_MUTEX`, then the inter-process state lock file
// "ostrel-auth-state.lock". (Renewals take the refresh guard and the refresh
// lock file "ostrel-auth-state.refresh.lock" outside both.) Lock files live
// in `halyn_home::root_or_relative()` and are never removed, so a crashed
// holder's lock goes when the system closes its file.
//
// Lock files are opened without following a link at their path (a link is
// refused, its target untouched), get mode 0600 on the open descriptor, and
// are closed on exec: a child started while the lock is held (the keychain
// helper runs under it) must not keep the lock after this process let go.
//
// `with_locked_state_classified` runs one coordinator call with both held:
// the queue is waited for asynchronously (30 s), then a blocking-pool thread
// takes the lock file (polling every 20 ms, 30 s) and runs the call. Its
// failures keep two classes apart: time-outs and everything else.
//
// Thread-safety: `AUTH_STATE_MUTEX` is process-wide; a `ProcessAuthLock` is
// a move-only value owned by one thread at a time. `acquire*` block: call
// them on the blocking pool, never on an asynchronous task's thread.
#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "halyn/auth/state.hpp"
#include "halyn/auth/state_coordinator.hpp"
#include "halyn/core/async_mutex.hpp"
#include "halyn/core/error.hpp"
#include "halyn/core/file_lock.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/runtime.hpp"

namespace halyn_auth::state {

inline constexpr std::string_view kStateLockFileName = "ostrel-auth-state.lock";
inline constexpr std::string_view kRefreshLockFileName = "ostrel-auth-state.refresh.lock";
// How long a lock file and the in-process queue are waited for, and how
// often the lock file is tried.
inline constexpr std::chrono::milliseconds kLockTimeout{30000};
inline constexpr std::chrono::milliseconds kLockPollInterval{20};

// An open lock file on which this process holds an exclusive advisory lock;
// destroying it closes the file, which releases the lock.
class ProcessAuthLock {
 public:
  // The state lock.
  static AuthStateResult<ProcessAuthLock> acquire(halyn_core::FileSystem& fs = halyn_core::default_file_system());
  // The refresh lock.
  static AuthStateResult<ProcessAuthLock> acquire_refresh(
      halyn_core::FileSystem& fs = halyn_core::default_file_system());
  // The lock file at `path`, its missing parent directories made first.
  // Fails with `storage` "create auth lock directory {dir}: {error}", "open
  // auth lock {path}: {error}" or "lock auth state {path}: {error}", or with
  // `lock_timeout` "timed out acquiring auth lock {path} after 30000ms".
  static AuthStateResult<ProcessAuthLock> acquire_at(const std::filesystem::path& path,
                                                     halyn_core::FileSystem& fs = halyn_core::default_file_system());

  const std::filesystem::path& path() const { return path_; }

 private:
  ProcessAuthLock(std::filesystem::path path, halyn_core::FileLock lock)
      : path_(std::move(path)), lock_(std::move(lock)) {}
  friend AuthStateResult<ProcessAuthLock> acquire_lock_within(const std::filesystem::path&, halyn_core::FileSystem&,
                                                              std::chrono::milliseconds);

  std::filesystem::path path_;
  halyn_core::FileLock lock_;
};

// `acquire_at` giving up after `timeout` instead of 30 s (for tests and the
// benchmark; production code calls the public ones).
AuthStateResult<ProcessAuthLock> acquire_lock_within(const std::filesystem::path& path, halyn_core::FileSystem& fs,
                                                     std::chrono::milliseconds timeout);

// The two lock files' paths under `halyn_home::root_or_relative()`.
std::filesystem::path state_lock_path();
std::filesystem::path refresh_lock_path();

// Waits for `mutex` until now + `wait` (without a deadline when that sum does
// not fit the clock). On time-out: `lock_timeout` "timed out waiting for the
// in-process Ostrel credential coordinator after {wait}ms".
boost::asio::awaitable<AuthStateResult<halyn_core::AsyncMutex::Guard>> lock_auth_state_queue(
    halyn_core::AsyncMutex& mutex, std::chrono::milliseconds wait);

// The two classes of failure of a locked state operation.
enum class LockedStateErrc {
  timed_out,  // the queue or the lock file was not obtained in time
  failed,     // any other failure, the worker's own included
};

constexpr std::string_view error_format(LockedStateErrc) { return "{}"; }

constexpr halyn_core::FailureClass failure_class(LockedStateErrc e) {
  return e == LockedStateErrc::timed_out ? halyn_core::FailureClass::deadline_exceeded
                                         : halyn_core::FailureClass::internal;
}

using LockedStateError = halyn_core::Error<LockedStateErrc>;

// An auth-state error as its class (`lock_timeout` is the time-out class),
// with its display text and class kept.
LockedStateError wrap_error(std::type_identity<LockedStateErrc>, const AuthStateError& e);

// The failure of a worker task that threw: "Ostrel credential worker
// failed: {description}".
LockedStateError worker_failure(std::string_view description);

template <class T>
using StateOperation = std::function<AuthStateResult<T>(StateCoordinator&)>;

namespace detail {

// What `with_locked_state_classified` works with; every member must outlive
// the call.
struct LockedStateOptions {
  halyn_core::AsyncMutex* queue = nullptr;
  AuthStateStore* store = nullptr;
  halyn_core::FileSystem* fs = nullptr;
  std::filesystem::path lock_path;
  std::chrono::milliseconds queue_wait = kLockTimeout;
  std::chrono::milliseconds lock_wait = kLockTimeout;
};

// The production set-up: AUTH_STATE_MUTEX, a SecretAuthStateStore, the
// default file system, the state lock, 30 s each.
LockedStateOptions production_locked_state_options();

// Runs `operation` with the lock file held, on the calling (blocking-pool)
// thread.
template <class T>
AuthStateResult<T> run_locked(const StateOperation<T>& operation, const LockedStateOptions& options) {
  HALYN_ASSIGN_OR_RETURN(ProcessAuthLock lock, acquire_lock_within(options.lock_path, *options.fs, options.lock_wait));
  StateCoordinator coordinator(*options.store);
  return operation(coordinator);
}

template <class T>
boost::asio::awaitable<halyn_core::Result<T, LockedStateError>> with_locked_state(StateOperation<T> operation,
                                                                                    LockedStateOptions options) {
  auto queued = co_await lock_auth_state_queue(*options.queue, options.queue_wait);
  if (!queued) co_return std::unexpected(LockedStateError(queued.error()));
  const halyn_core::AsyncMutex::Guard guard = std::move(*queued);
  auto work = [&operation, &options] { return run_locked<T>(operation, options); };
  std::optional<AuthStateResult<T>> outcome;
  std::string worker_error;
  try {
    outcome.emplace(co_await halyn_core::run_blocking(std::move(work)));
  } catch (const std::exception& e) {
    worker_error = e.what();
  } catch (...) {
    worker_error = "unknown exception";
  }
  if (!outcome) co_return std::unexpected(worker_failure(worker_error));
  if (!*outcome) co_return std::unexpected(LockedStateError(outcome->error()));
  if constexpr (std::is_void_v<T>) {
    co_return halyn_core::Result<void, LockedStateError>();
  } else {
    co_return std::move(**outcome);
  }
}

}  // namespace detail

// Runs `operation` under AUTH_STATE_MUTEX and the state lock file, over a
// `SecretAuthStateStore`, on the blocking pool; see the opening comment.
template <class T>
boost::asio::awaitable<halyn_core::Result<T, LockedStateError>> with_locked_state_classified(
    StateOperation<T> operation) {
  detail::LockedStateOptions options = detail::production_locked_state_options();
  co_return co_await detail::with_locked_state(std::move(operation), std::move(options));
}

}  // namespace halyn_auth::state

namespace halyn_auth {

// The in-process queue of all auth-state work; never destroyed.
inline halyn_core::AsyncMutex& AUTH_STATE_MUTEX = *new halyn_core::AsyncMutex();

}  // namespace halyn_auth
