// A bounded many-to-one queue, for coroutines on the async runtime and for
// plain threads.
//
// `make_bounded_queue<T>(capacity)` answers a sender and the one receiver.
// The queue holds at most `capacity` values (at least 1). A sender that finds
// it full either waits for room (`send` awaited on the runtime,
// `send_blocking` on a thread of its own) or gives up at once (`try_send`,
// which says whether the queue was full or closed): a producer never grows
// the queue past its bound, and a publisher that must never wait on a slow
// consumer uses `try_send`.
//
// Waiting senders are served in arrival order: when the receiver takes a
// value, the first waiting sender's value moves into the freed slot and that
// sender resumes, so no sender overtakes one already waiting and no freed
// slot is left unused while someone waits. A `try_send` never takes a slot a
// waiting sender is owed.
//
// The receiver takes the values in the order they entered the queue, and
// learns that the stream is over when every sender is gone and the queue is
// empty (or it closed itself). Once the receiver is closed or destroyed,
// every further send fails, waiting senders fail too and the values still
// queued are dropped.
//
// An awaited send or receive honours cancellation (it may lose a `first_of`
// race): it then throws boost::system::system_error with
// `operation_aborted`; a cancelled send has sent nothing (its value is
// dropped), a cancelled receive lost nothing (the next receive takes it).
//
// A wake-up is complete before the woken side can see what it announces (as
// for `channel.hpp`), so a receiver that ends its executor once the queue is
// over never races a sender still inside it.
//
// Thread-safety: senders from any thread at once; one consumer at a time may
// receive. `close` may be called from any thread, also while a receive or a
// send is pending: the receive then answers none, the send false.
#pragma once

#include <utility>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include "halyn/core/internal/queued_wait.hpp"

namespace halyn_core {

// Why `try_send` did not queue its value.
enum class TrySendOutcome { sent, full, closed };

namespace detail {

template <class T>
struct BoundedQueueState {
  explicit BoundedQueueState(std::size_t capacity) : capacity(capacity) {}

  // A sender waiting for room, holding the value it will hand over.
  struct WaitingSender {
    std::uint64_t key;
    T value;
    internal::Wake wake;
  };

  const std::size_t capacity;
  std::mutex mutex;
  std::deque<T> queue;
  std::deque<WaitingSender> waiting;
  std::size_t senders = 0;
  bool closed = false;
  std::uint64_t last_key = 0;
  // Resumes the pending awaited receive, if any, and the key of that wait.
  internal::Wake receive_wake;
  std::uint64_t receive_key = 0;
  // Wakes a pending blocking receive, and blocking senders when their wait
  // was served.
  std::condition_variable receiver_ready;
  std::condition_variable senders_served;

  bool has_room_locked() const { return queue.size() < capacity && waiting.empty(); }
  bool receivable_locked() const { return !queue.empty() || closed || senders == 0; }

  // Called with `mutex` held, so that a woken side, which takes `mutex`
  // once woken, cannot run ahead of a wake-up still in progress.
  void notify_receiver_locked() {
    if (receive_wake) std::exchange(receive_wake, nullptr)(boost::system::error_code{});
    receiver_ready.notify_one();
  }

  void push_locked(T value) {
    queue.push_back(std::move(value));
    notify_receiver_locked();
  }

  // The next value; the first waiting sender's value takes its slot.
  std::optional<T> take_locked() {
    if (closed || queue.empty()) return std::nullopt;
    std::optional<T> value(std::move(queue.front()));
    queue.pop_front();
    if (!waiting.empty()) {
      auto next = std::move(waiting.front());
      waiting.pop_front();
      queue.push_back(std::move(next.value));
      next.wake(boost::system::error_code{});
    }
    return value;
  }

  void cancel_send(std::uint64_t key) {
    std::lock_guard lock(mutex);
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
      if (it->key != key) continue;
      auto gone = std::move(*it);
      waiting.erase(it);
      gone.wake(internal::wait_aborted());
      return;
    }
  }

  void close() {
    std::deque<T> dropped;
    std::deque<WaitingSender> refused;
    std::lock_guard lock(mutex);
    closed = true;
    dropped.swap(queue);
    refused.swap(waiting);
    for (auto& sender : refused) sender.wake(boost::asio::error::broken_pipe);
    notify_receiver_locked();
  }
};

}  // namespace detail

template <class T>
class BoundedSender;
template <class T>
class BoundedReceiver;
template <class T>
std::pair<BoundedSender<T>, BoundedReceiver<T>> make_bounded_queue(std::size_t capacity);

template <class T>
class BoundedSender {
 public:
  BoundedSender(const BoundedSender& other) : state_(other.state_) { add_sender(); }
  BoundedSender(BoundedSender&&) noexcept = default;
  BoundedSender& operator=(BoundedSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~BoundedSender() { drop(); }

  // Queues `value`, waiting for room while the queue is full; false (and
  // `value` dropped) when the receiver is gone, before or during the wait.
  boost::asio::awaitable<bool> send(T value) const {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed) co_return false;
      if (state_->has_room_locked()) {
        state_->push_locked(std::move(value));
        co_return true;
      }
    }
    boost::system::error_code outcome;
    auto token = boost::asio::redirect_error(boost::asio::use_awaitable, outcome);
    co_await boost::asio::async_initiate<decltype(token)&, void(boost::system::error_code)>(
        [this, &value](auto handler) { this->queue_waiting_send(std::move(handler), std::move(value)); }, token);
    if (outcome == boost::asio::error::operation_aborted) throw boost::system::system_error(outcome);
    co_return !outcome;
  }

  // As `send`, blocking the calling thread. For a thread of its own, never
  // for a runtime thread.
  bool send_blocking(T value) const {
    std::unique_lock lock(state_->mutex);
    if (state_->closed) return false;
    if (state_->has_room_locked()) {
      state_->push_locked(std::move(value));
      return true;
    }
    bool served = false;
    boost::system::error_code outcome;
    const std::uint64_t key = ++state_->last_key;
    state_->waiting.push_back({key, std::move(value), [this, &served, &outcome](boost::system::error_code error) {
                                 served = true;
                                 outcome = error;
                                 state_->senders_served.notify_all();
                               }});
    state_->senders_served.wait(lock, [&served] { return served; });
    return !outcome;
  }

  // Queues `value` only when there is room now; never waits. On `full` or
  // `closed` the value is dropped.
  TrySendOutcome try_send(T value) const {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return TrySendOutcome::closed;
    if (!state_->has_room_locked()) return TrySendOutcome::full;
    state_->push_locked(std::move(value));
    return TrySendOutcome::sent;
  }

  // True once the receiver is closed or gone.
  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
  }

 private:
  friend std::pair<BoundedSender<T>, BoundedReceiver<T>> make_bounded_queue<T>(std::size_t);
  explicit BoundedSender(std::shared_ptr<detail::BoundedQueueState<T>> state) : state_(std::move(state)) {
    add_sender();
  }

  template <class Handler>
  void queue_waiting_send(Handler handler, T value) const {
    auto executor = boost::asio::get_associated_executor(handler);
    std::unique_lock lock(state_->mutex);
    if (state_->closed || state_->has_room_locked()) {
      const bool closed = state_->closed;
      if (!closed) state_->push_locked(std::move(value));
      lock.unlock();
      boost::system::error_code outcome;
      if (closed) outcome = boost::asio::error::broken_pipe;
      internal::posting_wake(std::move(handler), executor)(outcome);
      return;
    }
    const std::uint64_t key = ++state_->last_key;
    internal::on_cancellation(handler, [state = std::weak_ptr(state_), key] {
      if (auto shared = state.lock()) shared->cancel_send(key);
    });
    state_->waiting.push_back({key, std::move(value), internal::posting_wake(std::move(handler), executor)});
  }

  void add_sender() {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }

  void drop() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) state_->notify_receiver_locked();
  }

  std::shared_ptr<detail::BoundedQueueState<T>> state_;
};

template <class T>
class BoundedReceiver {
 public:
  BoundedReceiver(BoundedReceiver&&) noexcept = default;
  BoundedReceiver& operator=(BoundedReceiver&&) noexcept = default;
  BoundedReceiver(const BoundedReceiver&) = delete;
  BoundedReceiver& operator=(const BoundedReceiver&) = delete;
  ~BoundedReceiver() {
    if (state_) close();
  }

  // The next value, or none once every sender is gone and the queue is
  // empty, or once the receiver is closed.
  boost::asio::awaitable<std::optional<T>> receive() {
    for (;;) {
      {
        std::lock_guard lock(state_->mutex);
        if (auto value = state_->take_locked()) co_return value;
        if (state_->closed || state_->senders == 0) co_return std::nullopt;
      }
      co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(boost::system::error_code)>(
          [this](auto handler) { this->queue_receive(std::move(handler)); }, boost::asio::use_awaitable);
    }
  }

  // The next value, blocking the calling thread; none as for `receive`. For
  // a thread of its own, never for a runtime thread.
  std::optional<T> receive_blocking() {
    std::unique_lock lock(state_->mutex);
    state_->receiver_ready.wait(lock, [this] { return state_->receivable_locked(); });
    return state_->take_locked();
  }

  // As above, giving up at `deadline`: none then too, the queue still open.
  std::optional<T> receive_blocking(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    state_->receiver_ready.wait_until(lock, deadline, [this] { return state_->receivable_locked(); });
    return state_->take_locked();
  }

  // The next value when one is queued now; never waits.
  std::optional<T> try_receive() {
    std::lock_guard lock(state_->mutex);
    return state_->take_locked();
  }

  // Stops the queue: queued values are dropped, waiting and later sends
  // fail and a pending receive answers none.
  void close() { state_->close(); }

 private:
  friend std::pair<BoundedSender<T>, BoundedReceiver<T>> make_bounded_queue<T>(std::size_t);
  explicit BoundedReceiver(std::shared_ptr<detail::BoundedQueueState<T>> state) : state_(std::move(state)) {}

  template <class Handler>
  void queue_receive(Handler handler) {
    auto executor = boost::asio::get_associated_executor(handler);
    std::unique_lock lock(state_->mutex);
    if (state_->receivable_locked()) {
      lock.unlock();
      internal::posting_wake(std::move(handler), executor)(boost::system::error_code{});
      return;
    }
    const std::uint64_t key = ++state_->receive_key;
    internal::on_cancellation(handler, [state = std::weak_ptr(state_), key] {
      auto shared = state.lock();
      if (!shared) return;
      std::lock_guard lock(shared->mutex);
      if (shared->receive_wake && shared->receive_key == key) {
        std::exchange(shared->receive_wake, nullptr)(internal::wait_aborted());
      }
    });
    state_->receive_wake = internal::posting_wake(std::move(handler), executor);
  }

  std::shared_ptr<detail::BoundedQueueState<T>> state_;
};

// `capacity` must be at least 1 (std::invalid_argument otherwise).
template <class T>
std::pair<BoundedSender<T>, BoundedReceiver<T>> make_bounded_queue(std::size_t capacity) {
  if (capacity == 0) throw std::invalid_argument("a bounded queue needs a capacity of at least 1");
  auto state = std::make_shared<detail::BoundedQueueState<T>>(capacity);
  return {BoundedSender<T>(state), BoundedReceiver<T>(state)};
}

}  // namespace halyn_core
