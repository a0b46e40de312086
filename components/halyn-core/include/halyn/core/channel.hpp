// An unbounded many-to-one channel for coroutines on the async runtime.
//
// `make_channel<T>()` answers a sender and the one receiver. Senders may be
// copied and used from any thread; `send` never waits. The receiver awaits
// the next value and learns that the stream is over when every sender is gone
// (or it closed itself). Once the receiver is closed or destroyed, every
// further send fails and the values still queued are dropped.
//
// Thread-safety: senders from any thread at once; one coroutine at a time
// may await `receive` (the receiver is single-consumer). `close` may be
// called from any thread, also while a receive is pending: that receive then
// answers none.
#pragma once

#include <utility>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace halyn_core {

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool closed = false;
  // Resumes the pending receive, if any; called outside the lock.
  std::move_only_function<void()> wake;

  // Takes the wake-up of a pending receive, to be run after unlocking.
  std::move_only_function<void()> take_wake() { return std::exchange(wake, nullptr); }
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
  bool send(T value) {
    std::move_only_function<void()> wake;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed) return false;
      state_->queue.push_back(std::move(value));
      wake = state_->take_wake();
    }
    if (wake) wake();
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
    std::move_only_function<void()> wake;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) wake = state_->take_wake();
    }
    if (wake) wake();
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
    auto executor = co_await boost::asio::this_coro::executor;
    for (;;) {
      {
        std::lock_guard lock(state_->mutex);
        if (auto value = take_ready()) co_return value;
        if (state_->closed || state_->senders == 0) co_return std::nullopt;
      }
      co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
          [this, executor](auto handler) {
            auto resume = [executor, handler = std::move(handler)]() mutable {
              boost::asio::post(executor, std::move(handler));
            };
            std::unique_lock lock(state_->mutex);
            if (!state_->queue.empty() || state_->closed || state_->senders == 0) {
              lock.unlock();
              resume();
            } else {
              state_->wake = std::move(resume);
            }
          },
          boost::asio::use_awaitable);
    }
  }

  // Stops the channel: queued values are dropped, later sends fail and a
  // pending receive answers none.
  void close() {
    std::move_only_function<void()> wake;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
      dropped.swap(state_->queue);
      wake = state_->take_wake();
    }
    if (wake) wake();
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
