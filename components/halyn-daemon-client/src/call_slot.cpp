#include "call_slot.hpp"

namespace halyn_daemon_client::detail {

void CallSlot::finish(CallOutcome outcome) {
  std::unique_lock lock(mutex_);
  if (outcome_) return;
  outcome_ = std::move(outcome);
  auto waiter = std::exchange(waiter_, nullptr);
  lock.unlock();
  if (waiter) waiter(false);
}

void CallSlot::wait(std::move_only_function<void(bool)> waiter) {
  std::unique_lock lock(mutex_);
  if (!outcome_) {
    waiter_ = std::move(waiter);
    return;
  }
  lock.unlock();
  waiter(true);
}

CallOutcome CallSlot::take() {
  std::lock_guard lock(mutex_);
  return std::move(*outcome_);
}

std::chrono::steady_clock::time_point deadline_after(std::chrono::nanoseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  if (limit >= Clock::time_point::max() - now) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(limit);
}

}  // namespace halyn_daemon_client::detail
