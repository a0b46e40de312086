// A monotonic clock that moves only when a test moves it, or when a caller
// sleeps on it: every sleep returns at once, is recorded, and advances the
// clock by its duration. Waits are thus observed, never slept.
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "halyn/engine/clock.hpp"

namespace halyn_engine::testing {

class ManualClock final : public MonotonicClock {
 public:
  time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  boost::asio::awaitable<void> sleep_for(std::chrono::nanoseconds duration) override {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(duration);
    now_ += duration;
    co_return;
  }

  void advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(mutex_);
    now_ += by;
  }
  std::chrono::nanoseconds slept() const {
    std::lock_guard lock(mutex_);
    std::chrono::nanoseconds total{0};
    for (auto d : sleeps_) total += d;
    return total;
  }

 private:
  mutable std::mutex mutex_;
  time_point now_{std::chrono::hours(1)};
  std::vector<std::chrono::nanoseconds> sleeps_;
};

}  // namespace halyn_engine::testing
