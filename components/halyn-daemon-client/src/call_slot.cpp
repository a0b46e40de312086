#include "call_slot.hpp"

namespace halyn_daemon_client::detail {

void CallSlot::deliver(halyn_proto::Reply reply) {
  std::unique_lock lock(mutex_);
  if (reply_ || closed_) return;
  reply_ = std::move(reply);
  wake_locked(lock);
}

void CallSlot::close() {
  std::unique_lock lock(mutex_);
  if (reply_ || closed_) return;
  closed_ = true;
  wake_locked(lock);
}

void CallSlot::ping() {
  std::unique_lock lock(mutex_);
  if (pings_closed_) return;
  pending_ping_ = true;
  wake_locked(lock);
}

void CallSlot::close_pings() {
  std::unique_lock lock(mutex_);
  if (pings_closed_) return;
  pings_closed_ = true;
  wake_locked(lock);
}

halyn_proto::Reply CallSlot::take_reply() {
  std::lock_guard lock(mutex_);
  return std::move(*reply_);
}

std::optional<CallSlot::Event> CallSlot::ready_locked() {
  if (reply_) return Event::reply;
  if (closed_) return Event::closed;
  if (pending_ping_) {
    pending_ping_ = false;
    return Event::ping;
  }
  if (pings_closed_ && !pings_closed_reported_) {
    pings_closed_reported_ = true;
    return Event::pings_closed;
  }
  return std::nullopt;
}

void CallSlot::wait(Waiter waiter, Deadline deadline) {
  std::unique_lock lock(mutex_);
  if (auto event = ready_locked()) {
    lock.unlock();
    waiter(*event);
    return;
  }
  waiter_ = std::move(waiter);
  if (deadline) {
    const unsigned generation = ++generation_;
    timer_.expires_at(*deadline);
    timer_.async_wait([self = shared_from_this(), generation](const boost::system::error_code& ec) {
      if (!ec) self->on_timer(generation);
    });
  }
}

void CallSlot::wake_locked(std::unique_lock<std::mutex>& lock) {
  if (!waiter_) return;
  auto event = ready_locked();
  if (!event) return;
  Waiter waiter = std::move(waiter_);
  waiter_ = nullptr;
  ++generation_;
  timer_.cancel();
  lock.unlock();
  waiter(*event);
}

void CallSlot::on_timer(unsigned generation) {
  std::unique_lock lock(mutex_);
  if (generation != generation_ || !waiter_) return;
  Waiter waiter = std::move(waiter_);
  waiter_ = nullptr;
  lock.unlock();
  waiter(Event::timeout);
}

std::chrono::steady_clock::time_point deadline_after(std::chrono::nanoseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  if (limit >= Clock::time_point::max() - now) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(limit);
}

}  // namespace halyn_daemon_client::detail
