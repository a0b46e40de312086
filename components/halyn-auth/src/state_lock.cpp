#include "halyn/auth/state_lock.hpp"

#include <limits>

#include <fmt/format.h>

#include "halyn/core/file_lock.hpp"
#include "halyn/home/home.hpp"
#include "state_failures.hpp"

namespace halyn_auth::state {
std::filesystem::path state_lock_path() { return halyn_home::root_or_relative() / kStateLockFileName; }

std::filesystem::path refresh_lock_path() { return halyn_home::root_or_relative() / kRefreshLockFileName; }

AuthStateResult<ProcessAuthLock> acquire_lock_within(const std::filesystem::path& path, halyn_core::FileSystem& fs,
                                                     std::chrono::milliseconds timeout) {
  if (const std::filesystem::path parent = path.parent_path(); !parent.empty()) {
    if (auto made = halyn_core::create_directories(fs, parent); !made)
      return detail::storage_failure(fmt::format("create auth lock directory {}: {}", parent.string(), made.error().message));
  }
  const halyn_core::LockFileOptions private_lock{.permissions = 0600, .owner_private = true};
  auto file = halyn_core::open_lock_file(fs, path, private_lock);
  if (!file) return detail::storage_failure(fmt::format("open auth lock {}: {}", path.string(), file.error().message));
  const halyn_core::LockWait wait{.poll_interval = kLockPollInterval, .timeout = timeout};
  auto lock = halyn_core::FileLock::acquire_within(fs, std::move(*file), halyn_core::LockMode::exclusive, wait);
  if (!lock) {
    if (lock.error().kind == halyn_core::FsErrc::lock_timeout) {
      return halyn_core::fail(AuthStateErrc::lock_timeout,
                              fmt::format("timed out acquiring auth lock {} after {}ms", path.string(), timeout.count()));
    }
    return detail::storage_failure(fmt::format("lock auth state {}: {}", path.string(), lock.error().message));
  }
  return ProcessAuthLock(path, std::move(*lock));
}

AuthStateResult<ProcessAuthLock> ProcessAuthLock::acquire_at(const std::filesystem::path& path,
                                                             halyn_core::FileSystem& fs) {
  return acquire_lock_within(path, fs, kLockTimeout);
}

AuthStateResult<ProcessAuthLock> ProcessAuthLock::acquire(halyn_core::FileSystem& fs) {
  return acquire_at(state_lock_path(), fs);
}

AuthStateResult<ProcessAuthLock> ProcessAuthLock::acquire_refresh(halyn_core::FileSystem& fs) {
  return acquire_at(refresh_lock_path(), fs);
}

boost::asio::awaitable<AuthStateResult<halyn_core::AsyncMutex::Guard>> lock_auth_state_queue(
    halyn_core::AsyncMutex& mutex, std::chrono::milliseconds wait) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point now = Clock::now();
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  if (wait >= room) co_return co_await mutex.lock();
  const Clock::time_point deadline = now + wait;
  std::optional<halyn_core::AsyncMutex::Guard> guard = co_await mutex.lock_until(deadline);
  if (!guard) {
    co_return halyn_core::fail(
        AuthStateErrc::lock_timeout,
        fmt::format("timed out waiting for the in-process Ostrel credential coordinator after {}ms", wait.count()));
  }
  co_return std::move(*guard);
}

LockedStateError wrap_error(std::type_identity<LockedStateErrc>, const AuthStateError& e) {
  const LockedStateErrc kind = e.kind == AuthStateErrc::lock_timeout ? LockedStateErrc::timed_out : LockedStateErrc::failed;
  return halyn_core::make_error(kind, e.message).keep_cause(e);
}

LockedStateError worker_failure(std::string_view description) {
  return halyn_core::make_error(LockedStateErrc::failed, fmt::format("Ostrel credential worker failed: {}", description));
}

namespace detail {

LockedStateOptions production_locked_state_options() {
  static SecretAuthStateStore& store = *new SecretAuthStateStore();
  LockedStateOptions options;
  options.queue = &AUTH_STATE_MUTEX;
  options.store = &store;
  options.fs = &halyn_core::default_file_system();
  options.lock_path = state_lock_path();
  return options;
}

}  // namespace detail

}  // namespace halyn_auth::state
