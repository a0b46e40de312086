#include "refresh_lock.hpp"

#include <exception>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "halyn/core/runtime.hpp"

namespace halyn_auth::detail {

boost::asio::awaitable<std::expected<state::ProcessAuthLock, std::string>> acquire_refresh_lock(
    halyn_core::FileSystem& fs, std::filesystem::path path, std::chrono::milliseconds wait) {
  auto acquire = [&fs, &path, &wait] { return state::acquire_lock_within(path, fs, wait); };
  std::optional<state::AuthStateResult<state::ProcessAuthLock>> lock;
  std::string worker_error;
  try {
    lock.emplace(co_await halyn_core::run_blocking(std::move(acquire)));
  } catch (const std::exception& error) {
    worker_error = error.what();
  }
  if (!lock) co_return std::unexpected(fmt::format("credential renewal coordinator failed: {}", worker_error));
  if (!*lock) co_return std::unexpected(std::move(lock->error().message));
  co_return std::move(**lock);
}

boost::asio::awaitable<std::expected<state::ProcessAuthLock, std::string>> acquire_refresh_lock(
    halyn_core::FileSystem& fs) {
  std::filesystem::path path = state::refresh_lock_path();
  co_return co_await acquire_refresh_lock(fs, std::move(path), state::kLockTimeout);
}

}  // namespace halyn_auth::detail
