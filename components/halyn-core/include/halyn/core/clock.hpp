// The clocks of the runtime. `MonotonicClock` is the one that rate limits,
// retries and the result cache read and wait on; `WallClock` gives the time
// of day that stored times (expiries, breaker times) are written in and
// compared with. Production code uses `steady_clock_source()` (the
// asynchronous runtime's timers) and `system_clock_source()`; tests
// substitute clocks that they move or set by hand
// (halyn/testing/manual_clock.hpp), so that waits are observed rather than
// slept and expiries are reached without waiting for them.
//
// Durations are measured on the monotonic clock only: the wall clock jumps
// when the system's time is set.
//
// Thread-safety: implementations must allow calls from any thread at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace halyn_core {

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

// Waits `duration` on `clock` with the calling thread held, as a blocking
// caller must (one on the blocking pool or a thread of its own, never a
// runtime worker): the clock's own sleep runs on a private event loop, so a
// manual clock observes the wait instead of the thread sleeping.
void sleep_blocking(MonotonicClock& clock, std::chrono::nanoseconds duration);

class WallClock {
 public:
  using time_point = std::chrono::system_clock::time_point;

  virtual ~WallClock() = default;
  virtual time_point now() const = 0;
};

// The system's time of day; lives as long as the process.
WallClock& system_clock_source();

// Whole seconds since the Unix epoch on `clock` (the system's by default),
// as stored times are written; 0 when the clock reads before the epoch.
inline std::uint64_t unix_seconds(const WallClock& clock = system_clock_source()) {
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
  return since < 0 ? 0 : static_cast<std::uint64_t>(since);
}

// A duration as people read it in messages: in the largest of s, ms, µs and
// ns whose whole part is not zero, with the decimals that are not zero
// ("30s", "1.5s", "250ms", "1.5µs"; "0ns" for zero). The text is exact: no
// digit is rounded away. A negative duration gets a leading "-".
std::string duration_text(std::chrono::nanoseconds duration);

// A wait of `ms` milliseconds; one too long for the clock is cut to half its
// range (centuries), so that adding it to a time point cannot overflow.
inline std::chrono::nanoseconds milliseconds_wait(std::uint64_t ms) {
  constexpr auto kMaxMs = static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count() / 1'000'000 / 2);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ms > kMaxMs ? kMaxMs : ms) * 1'000'000);
}

}  // namespace halyn_core
