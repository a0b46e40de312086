// Clocks that move only by hand.
//
// `ManualClock` is a monotonic clock that moves only when a test moves it, or
// when a caller sleeps on it: every sleep returns at once, is recorded, and
// advances the clock by its duration. Waits are thus observed, never slept.
// `ManualWallClock` reads the time of day a test set, until the test sets or
// advances it again.
//
// Thread-safety: any thread.
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "halyn/core/clock.hpp"

namespace halyn_testing {

class ManualClock final : public halyn_core::MonotonicClock {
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

class ManualWallClock final : public halyn_core::WallClock {
 public:
  // 2026-01-01T00:00:00Z unless the test says otherwise.
  explicit ManualWallClock(time_point start = time_point(std::chrono::seconds(1'767'225'600))) : now_(start) {}

  time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  void set(time_point to) {
    std::lock_guard lock(mutex_);
    now_ = to;
  }
  void advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(mutex_);
    now_ += std::chrono::duration_cast<time_point::duration>(by);
  }

 private:
  mutable std::mutex mutex_;
  time_point now_;
};

}  // namespace halyn_testing
