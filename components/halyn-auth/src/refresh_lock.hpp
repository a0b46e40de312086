// The refresh lock file, taken on the blocking pool: both renewals (the maker
// credential's and a work context's) hold it, after the in-process refresh
// guard, for as long as they refresh.
#pragma once

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "halyn/auth/state_lock.hpp"
#include "halyn/core/file_system.hpp"

namespace halyn_auth::detail {

// Fails with the lock's own text, or with "credential renewal coordinator
// failed: {reason}" when the blocking job itself could not run.
boost::asio::awaitable<std::expected<state::ProcessAuthLock, std::string>> acquire_refresh_lock(
    halyn_core::FileSystem& fs);

}  // namespace halyn_auth::detail
