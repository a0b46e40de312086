// An unbounded many-to-one channel, for coroutines on the async runtime and
// for plain threads.
//
// `make_channel<T>()` answers a sender and the one receiver. Senders may be
// copied and used from any thread; `send` never waits. The receiver takes the
// values in the order they were sent, either awaiting them (`receive`, on the
// runtime) or blocking its thread (`receive_blocking`, on a thread of its
// own), and learns that the stream is over when every sender is gone (or it
// closed itself). Once the receiver is closed or destroyed, every further
// send fails and the values still queued are dropped.
//
// A sender's wake-up of the receiver is complete before the receiver can see
// the value or the end it announces: a receiver that ends its executor (or
// its thread) once the channel is over never races a sender still inside it.
//
// An awaited receive honours cancellation (it may lose a `first_of` race): it
// then throws boost::system::system_error with `operation_aborted`, and no
// value is lost, the next receive takes it.
//
// Thread-safety: senders from any thread at once; one consumer at a time may
// receive (the receiver is single-consumer). `close` may be called from any
// thread, also while a receive is pending: that receive then answers none.
#pragma once

#include <utility>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "halyn/core/internal/queued_wait.hpp"

namespace halyn_core {

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool closed = false;
  // Resumes the pending awaited receive, if any, and the key of that wait.
  internal::Wake wake;
  std::uint64_t wake_key = 0;
  // Wakes a pending blocking receive.
  std::condition_variable ready;

  // Called with `mutex` held, so that the receiver, which takes `mutex` once
  // woken, cannot run ahead of a wake-up still in progress.
  void notify_locked() {
    if (wake) std::exchange(wake, nullptr)(boost::system::error_code{});
    ready.notify_one();
  }
};

}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel();

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) { add_sender(); }
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { drop(); }

  // Queues `value`; false (and `value` dropped) when the receiver is gone.
  bool send(T value) const {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return false;
    state_->queue.push_back(std::move(value));
    state_->notify_locked();
    return true;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { add_sender(); }

  void add_sender() {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }

  void drop() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) state_->notify_locked();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (state_) close();
  }

  // The next value, or none once every sender is gone and the queue is empty,
  // or once the receiver is closed.
  boost::asio::awaitable<std::optional<T>> receive() {
    for (;;) {
      {
        std::lock_guard lock(state_->mutex);
        if (auto value = take_ready()) co_return value;
        if (state_->closed || state_->senders == 0) co_return std::nullopt;
      }
      co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(boost::system::error_code)>(
          [this](auto handler) {
            auto executor = boost::asio::get_associated_executor(handler);
            std::unique_lock lock(state_->mutex);
            if (!state_->queue.empty() || state_->closed || state_->senders == 0) {
              lock.unlock();
              boost::asio::post(executor, [handler = std::move(handler)]() mutable { std::move(handler)(boost::system::error_code{}); });
              return;
            }
            const std::uint64_t key = ++state_->wake_key;
            internal::on_cancellation(handler, [state = std::weak_ptr(state_), key] {
              auto shared = state.lock();
              if (!shared) return;
              std::lock_guard lock(shared->mutex);
              if (shared->wake && shared->wake_key == key) std::exchange(shared->wake, nullptr)(internal::wait_aborted());
            });
            state_->wake = internal::posting_wake(std::move(handler), executor);
          },
          boost::asio::use_awaitable);
    }
  }

  // The next value, blocking the calling thread; none as for `receive`. For a
  // thread of its own, never for a runtime thread.
  std::optional<T> receive_blocking() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [this] { return !state_->queue.empty() || state_->closed || state_->senders == 0; });
    return take_ready();
  }

  // As above, giving up at `deadline`: none then too, the channel still open.
  std::optional<T> receive_blocking(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_until(lock, deadline,
                             [this] { return !state_->queue.empty() || state_->closed || state_->senders == 0; });
    return take_ready();
  }

  // Stops the channel: queued values are dropped, later sends fail and a
  // pending receive answers none.
  void close() {
    std::deque<T> dropped;
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    dropped.swap(state_->queue);
    state_->notify_locked();
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  std::optional<T> take_ready() {
    if (state_->closed || state_->queue.empty()) return std::nullopt;
    std::optional<T> value(std::move(state_->queue.front()));
    state_->queue.pop_front();
    return value;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace halyn_core
