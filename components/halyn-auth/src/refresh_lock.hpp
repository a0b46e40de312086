// The refresh lock files, taken on the blocking pool: the maker account's
// renewals (the maker credential's and a work context's) hold
// "ostrel-auth-state.refresh.lock" after the in-process refresh guard, and
// the coding-agent credential's renewal holds its own lock file, for as long
// as they refresh. Every one is taken like `ProcessAuthLock::acquire_at`.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "halyn/auth/state_lock.hpp"
#include "halyn/core/file_system.hpp"

namespace halyn_auth::detail {

// The lock file at `path`, waited for at most `wait`. Fails with the lock's
// own text, or with "credential renewal coordinator failed: {reason}" when
// the blocking job itself could not run.
boost::asio::awaitable<std::expected<state::ProcessAuthLock, std::string>> acquire_refresh_lock(
    halyn_core::FileSystem& fs, std::filesystem::path path, std::chrono::milliseconds wait);

// The maker account's refresh lock, waited for 30 s.
boost::asio::awaitable<std::expected<state::ProcessAuthLock, std::string>> acquire_refresh_lock(
    halyn_core::FileSystem& fs);

}  // namespace halyn_auth::detail
