#include "halyn/engine/rate_limit.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace halyn_engine::rate_limit {
namespace {

// Waits beyond this are no wait at all: the limit can never admit a call
// (and the timer could not express them).
constexpr double kLongestWaitSecs = 1e9;

}  // namespace

TokenBucket::TokenBucket(double capacity, double refill_per_sec, halyn_core::MonotonicClock::time_point now)
    : tokens_(capacity), capacity_(capacity), refill_per_sec_(refill_per_sec), last_refill_(now) {}

void TokenBucket::refill(halyn_core::MonotonicClock::time_point now) {
  double elapsed = now > last_refill_ ? std::chrono::duration<double>(now - last_refill_).count() : 0.0;
  double sum = tokens_ + refill_per_sec_ * elapsed;
  // An infinite rate times no time at all is not a number: such a bucket is
  // full at every call.
  tokens_ = std::isnan(sum) ? capacity_ : std::min(capacity_, sum);
  last_refill_ = now;
}

bool TokenBucket::try_consume(halyn_core::MonotonicClock::time_point now) {
  refill(now);
  if (tokens_ >= 1.0) {
    tokens_ -= 1.0;
    return true;
  }
  return false;
}

double TokenBucket::time_until_available(halyn_core::MonotonicClock::time_point now) {
  refill(now);
  if (tokens_ >= 1.0) return 0.0;
  return (1.0 - tokens_) / refill_per_sec_;
}

boost::asio::awaitable<void> RateLimiter::set_limit(std::string tool, RateLimit limit) {
  {
    auto guard = co_await limits_mutex_.lock();
    limits_[tool] = limit;
  }
  double capacity = limit.max_calls;
  TokenBucket fresh(capacity, capacity / limit.interval_secs, clock_->now());
  auto buckets = co_await buckets_.write();
  buckets->insert_or_assign(std::move(tool), fresh);
}

bool RateLimiter::may_limit(std::string_view tool) {
  auto buckets = buckets_.try_read();
  return !buckets || (*buckets)->contains(tool);
}

boost::asio::awaitable<halyn_core::Result<void, RateLimitError>> RateLimiter::acquire(std::string tool) {
  {
    auto buckets = co_await buckets_.read();
    if (!buckets->contains(tool)) co_return halyn_core::Result<void, RateLimitError>{};
  }
  for (;;) {
    double wait = 0.0;
    {
      auto buckets = co_await buckets_.write();
      auto it = buckets->find(tool);
      if (it == buckets->end()) co_return halyn_core::Result<void, RateLimitError>{};
      if (it->second.try_consume(clock_->now())) co_return halyn_core::Result<void, RateLimitError>{};
      wait = it->second.time_until_available(clock_->now());
    }
    if (!(wait >= 0.0 && wait <= kLongestWaitSecs)) co_return halyn_core::fail(RateLimitErrc::never_admits, tool);
    if (wait > 0.0) co_await clock_->sleep_for(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(wait)));
  }
}

}  // namespace halyn_engine::rate_limit
