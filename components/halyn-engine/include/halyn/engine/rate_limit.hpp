// Per-tool rate limits: a token bucket per limited tool.
//
// A limit of `max_calls` per `interval_secs` admits a burst of `max_calls`
// calls on a fresh or rested bucket, then one call every interval_secs /
// max_calls seconds. Buckets are brought up to date from the elapsed time
// whenever they are consulted; nothing refills them in the background.
// Waiting callers are not queued: after each wait a caller competes afresh,
// so calls do not proceed in arrival order. A limit that can never admit
// another call (no calls at all, or a refill rate that is not positive once
// the burst is spent) fails the call at once instead of waiting forever.
//
// Thread-safety: a `RateLimiter` may be used by any number of tasks at once;
// no lock is held while a caller waits. A `TokenBucket` is a plain value.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/async_mutex.hpp"
#include "halyn/core/async_rw_lock.hpp"
#include "halyn/core/clock.hpp"
#include "halyn/core/error.hpp"

namespace halyn_engine::rate_limit {

enum class RateLimitErrc { never_admits };

constexpr std::string_view error_format(RateLimitErrc e) {
  switch (e) {
    case RateLimitErrc::never_admits: return "tool '{}' has a rate limit that can never admit a call";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(RateLimitErrc) { return halyn_core::FailureClass::invalid_input; }

using RateLimitError = halyn_core::Error<RateLimitErrc>;

struct RateLimit {
  std::uint32_t max_calls = 0;
  double interval_secs = 0.0;
};

class TokenBucket {
 public:
  // A full bucket.
  TokenBucket(double capacity, double refill_per_sec, halyn_core::MonotonicClock::time_point now);

  // Takes one token when one is available.
  bool try_consume(halyn_core::MonotonicClock::time_point now);
  // Seconds until one token is available: 0 when one is, infinite, negative
  // or not a number when none ever will be.
  double time_until_available(halyn_core::MonotonicClock::time_point now);

  double tokens() const { return tokens_; }
  double capacity() const { return capacity_; }

 private:
  void refill(halyn_core::MonotonicClock::time_point now);

  double tokens_;
  double capacity_;
  double refill_per_sec_;
  halyn_core::MonotonicClock::time_point last_refill_;
};

class RateLimiter {
 public:
  // `clock` must outlive the limiter.
  explicit RateLimiter(halyn_core::MonotonicClock& clock = halyn_core::steady_clock_source()) : clock_(&clock) {}

  // Stores the limit and gives the tool a fresh, full bucket.
  boost::asio::awaitable<void> set_limit(std::string tool, RateLimit limit);
  // Returns once the tool's bucket yields a token (at once for a tool without
  // a limit); fails at once with `never_admits` when it never will.
  boost::asio::awaitable<halyn_core::Result<void, RateLimitError>> acquire(std::string tool);
  // False when the tool certainly has no bucket at this instant, so that
  // acquire would answer at once; true when it has one or when telling would
  // mean waiting. Spares a dispatch acquire's coroutine.
  bool may_limit(std::string_view tool);

 private:
  halyn_core::MonotonicClock* clock_;
  halyn_core::AsyncMutex limits_mutex_;
  std::map<std::string, RateLimit, std::less<>> limits_;
  // Every dispatch looks its tool up, concurrent ones included; only a tool
  // with a bucket needs it exclusively.
  halyn_core::AsyncRwLocked<std::map<std::string, TokenBucket, std::less<>>> buckets_;
};

}  // namespace halyn_engine::rate_limit
