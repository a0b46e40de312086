// A mutex that coroutines wait for without holding a thread.
//
// Its guard may be held across waits (a connection set-up holds it across
// network round trips, a proposal execution across its actions), so callers
// queue behind one holder instead of blocking a runtime worker. Waiters are
// served in arrival order: the first to ask resumes first, and a new caller
// never overtakes a queued one. A waiter resumes on the executor associated
// with its completion (its coroutine's own). A waiter whose wait is cancelled
// (a `first_of` it lost) leaves the queue and throws
// boost::system::system_error with `operation_aborted`, owning nothing; one
// already handed the mutex keeps it. The mutex must outlive every guard it
// handed out and every wait. Thread-safety: any thread.
#pragma once

#include <utility>

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "halyn/core/internal/queued_wait.hpp"

namespace halyn_core {

class AsyncMutex {
 public:
  // Unlocks on destruction.
  class Guard {
   public:
    explicit Guard(AsyncMutex& mutex) : mutex_(&mutex) {}
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (mutex_) mutex_->unlock();
    }

   private:
    AsyncMutex* mutex_;
  };

 private:
  bool try_lock() {
    std::lock_guard lock(mutex_);
    return !std::exchange(locked_, true);
  }

  // Completes once the caller owns the mutex, or with `operation_aborted`
  // when cancelled before.
  template <class Token>
  auto async_lock(Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [this](auto handler) {
          auto target = boost::asio::get_associated_executor(handler, boost::asio::system_executor());
          std::unique_lock lock(mutex_);
          if (!std::exchange(locked_, true)) {
            lock.unlock();
            internal::posting_wake(std::move(handler), target)(boost::system::error_code{});
            return;
          }
          const std::uint64_t key = ++last_key_;
          internal::on_cancellation(handler, [this, key] { cancel(key); });
          waiters_.push_back(Waiter{key, internal::posting_wake(std::move(handler), target)});
        },
        token);
  }

  // Takes the waiter of `key` out of the queue, if it still waits there.
  void cancel(std::uint64_t key) {
    std::lock_guard lock(mutex_);
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
      if (it->key != key) continue;
      auto wake = std::move(it->wake);
      waiters_.erase(it);
      wake(internal::wait_aborted());
      return;
    }
  }

  friend class Guard;

 public:
  boost::asio::awaitable<Guard> lock() {
    if (!try_lock()) co_await async_lock(boost::asio::use_awaitable);
    co_return Guard(*this);
  }

  // The guard, when the mutex is free at this instant; never waits.
  std::optional<Guard> try_lock_guard() {
    if (!try_lock()) return std::nullopt;
    return Guard(*this);
  }

 private:
  // Hands the mutex straight to the first waiter, if any.
  void unlock() {
    std::unique_lock lock(mutex_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    auto next = std::move(waiters_.front().wake);
    waiters_.pop_front();
    lock.unlock();
    next(boost::system::error_code{});
  }

  struct Waiter {
    std::uint64_t key;
    internal::Wake wake;
  };

  std::mutex mutex_;
  bool locked_ = false;
  std::uint64_t last_key_ = 0;
  std::deque<Waiter> waiters_;
};

}  // namespace halyn_core
