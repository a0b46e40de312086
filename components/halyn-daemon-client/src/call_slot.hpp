// Where a waiting call learns what happened to its request.
//
// A `CallSlot` joins the two senders that the receive loop holds for a call
// in flight (the one-shot reply sender and the idle-ping sender) with the one
// coroutine that waits for them. Dropping a sender without sending closes
// its side, so a connection that ends (its waiters dropped) wakes the call.
//
// Thread-safety: senders may be used and dropped from any thread; one
// coroutine at a time waits with `async_next`.
#pragma once

#include <utility>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/steady_timer.hpp>

#include "halyn/proto/frame.hpp"

namespace halyn_daemon_client::detail {

class CallSlot : public std::enable_shared_from_this<CallSlot> {
 public:
  // What woke the waiter, in the priority in which ready sources are taken.
  enum class Event { reply, closed, ping, pings_closed, timeout };
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

  explicit CallSlot(boost::asio::any_io_executor executor) : timer_(std::move(executor)) {}

  // Sender side. Only the first reply or close counts.
  void deliver(halyn_proto::Reply reply);
  void close();
  void ping();
  void close_pings();

  // Waits for the next event, or until `deadline` passes (`timeout`). A ping
  // is reported once however many arrived; closing of the ping side is
  // reported once. Completes on the waiter's own executor.
  template <class Token>
  auto async_next(Deadline deadline, Token&& token) {
    return boost::asio::async_initiate<Token, void(Event)>(
        [this](auto handler, Deadline deadline) {
          auto target = boost::asio::get_associated_executor(handler, timer_.get_executor());
          // Deferred, not posted: woken from a runtime thread (the receive
          // loop), the waiter runs next on that thread instead of waking another.
          Waiter resume = [handler = std::move(handler), target](Event event) mutable {
            boost::asio::defer(target, [handler = std::move(handler), event]() mutable { handler(event); });
          };
          wait(std::move(resume), deadline);
        },
        token, deadline);
  }

  // The reply, once `async_next` reported `reply`.
  halyn_proto::Reply take_reply();

 private:
  using Waiter = std::move_only_function<void(Event)>;

  void wait(Waiter waiter, Deadline deadline);
  std::optional<Event> ready_locked();
  void wake_locked(std::unique_lock<std::mutex>& lock);
  void on_timer(unsigned generation);

  std::mutex mutex_;
  std::optional<halyn_proto::Reply> reply_;
  bool closed_ = false;
  bool pending_ping_ = false;
  bool pings_closed_ = false;
  bool pings_closed_reported_ = false;
  Waiter waiter_;
  // Every use of the timer happens under `mutex_`.
  boost::asio::steady_timer timer_;
  unsigned generation_ = 0;  // tells a stale timer completion from the current one
};

// The receive loop's end of a call's reply: dropping it unsent closes the slot.
class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<CallSlot> slot) : slot_(std::move(slot)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&& other) noexcept {
    if (this != &other) {
      release();
      slot_ = std::move(other.slot_);
    }
    return *this;
  }
  ~ReplySender() { release(); }

  void send(halyn_proto::Reply reply) {
    if (auto slot = std::exchange(slot_, nullptr)) slot->deliver(std::move(reply));
  }

 private:
  void release() {
    if (auto slot = std::exchange(slot_, nullptr)) slot->close();
  }
  std::shared_ptr<CallSlot> slot_;
};

// The receive loop's end of a call's idle pings.
class PingSender {
 public:
  explicit PingSender(std::shared_ptr<CallSlot> slot) : slot_(std::move(slot)) {}
  PingSender(PingSender&&) noexcept = default;
  PingSender& operator=(PingSender&& other) noexcept {
    if (this != &other) {
      release();
      slot_ = std::move(other.slot_);
    }
    return *this;
  }
  ~PingSender() { release(); }

  void ping() const {
    if (slot_) slot_->ping();
  }

 private:
  void release() {
    if (auto slot = std::exchange(slot_, nullptr)) slot->close_pings();
  }
  std::shared_ptr<CallSlot> slot_;
};

// `now + limit`, held at the clock's end instead of overflowing.
std::chrono::steady_clock::time_point deadline_after(std::chrono::nanoseconds limit);

}  // namespace halyn_daemon_client::detail
