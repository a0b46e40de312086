// The caller's deadline for the remote requests of one task.
//
// A caller that must have an answer by a given time arms a deadline around
// the operation that makes the requests (`with_remote_deadline`); the remote
// client reads it (`current_remote_deadline`) when it times a request's
// phases and cuts a phase once no time is left. The deadline belongs to the
// task (halyn/core/task_local.hpp): concurrent tasks each see their own, and
// an inner deadline hides an outer one until its operation ends.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/clock.hpp"
#include "halyn/core/task_local.hpp"

namespace halyn_inference::remote {

struct RemoteDeadline {
  std::uint64_t budget_ms = 0;
  // On the monotonic clock.
  std::chrono::steady_clock::time_point deadline;

  // The time left until `deadline`; zero once it has passed.
  std::chrono::nanoseconds remaining() const;
};

inline constexpr halyn_core::TaskLocal<RemoteDeadline> kRemoteDeadline;

// The deadline the running task's caller armed, or none.
std::optional<RemoteDeadline> current_remote_deadline();

// The deadline `budget` from now on the steady clock.
RemoteDeadline remote_deadline_from_now(std::chrono::milliseconds budget);

// Runs `op` with a deadline `budget` from its start armed for it and everything it
// awaits. A negative budget counts as zero.
template <class R>
boost::asio::awaitable<R> with_remote_deadline(std::chrono::milliseconds budget, boost::asio::awaitable<R> op) {
  // Measured from when the operation starts, not from when it was built.
  RemoteDeadline armed = remote_deadline_from_now(budget);
  co_return co_await kRemoteDeadline.scoped(std::move(armed), std::move(op));
}

}  // namespace halyn_inference::remote
