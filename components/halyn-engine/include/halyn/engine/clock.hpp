// The monotonic clock that rate limits and the result cache read and wait
// on. Production code uses `steady_clock_source()` (the asynchronous
// runtime's timers); tests substitute a clock that they move by hand, so
// that waits are observed rather than slept.
//
// Thread-safety: implementations must allow calls from any thread at once.
#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>

namespace halyn_engine {

class MonotonicClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~MonotonicClock() = default;
  virtual time_point now() const = 0;
  // Suspends the calling coroutine for `duration` without holding a thread.
  virtual boost::asio::awaitable<void> sleep_for(std::chrono::nanoseconds duration) = 0;
};

// The process-wide steady clock; lives as long as the process.
MonotonicClock& steady_clock_source();

}  // namespace halyn_engine
