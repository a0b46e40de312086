// A counting semaphore that coroutines wait for without holding a thread.
//
// It holds a number of permits fixed at construction (at most kMaxPermits).
// `acquire` takes one, waiting while none is free; its `Permit` gives it back
// when destroyed. Waiters are served in arrival order, and a permit given
// back goes straight to the first waiter, so a new caller never overtakes a
// queued one. A waiter resumes on the executor associated with its completion
// (its coroutine's own). A waiter whose wait is cancelled (a `first_of` it
// lost, a cancelled task) leaves the queue and throws
// boost::system::system_error with `operation_aborted`, holding nothing; the
// others keep their order. Handing over and leaving are decided under the
// semaphore's own lock, so a permit is never lost between a waiter that
// leaves and one that is served. The semaphore must outlive every permit it
// handed out and every wait. Thread-safety: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "halyn/core/internal/queued_wait.hpp"

namespace halyn_core {

class AsyncSemaphore {
 public:
  // The largest count of permits a semaphore holds.
  static constexpr std::size_t kMaxPermits = std::numeric_limits<std::uint32_t>::max();

  // Gives its permit back on destruction.
  class Permit {
   public:
    explicit Permit(AsyncSemaphore& semaphore) : semaphore_(&semaphore) {}
    Permit(Permit&& other) noexcept : semaphore_(std::exchange(other.semaphore_, nullptr)) {}
    Permit& operator=(Permit&&) = delete;
    ~Permit() {
      if (semaphore_) semaphore_->release();
    }

   private:
    AsyncSemaphore* semaphore_;
  };

  // `permits` above kMaxPermits counts as kMaxPermits.
  explicit AsyncSemaphore(std::size_t permits) : available_(permits < kMaxPermits ? permits : kMaxPermits) {}
  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

 private:
  bool try_take() {
    std::lock_guard lock(mutex_);
    if (available_ == 0 || !waiters_.empty()) return false;
    --available_;
    return true;
  }

  // Completes once the caller holds a permit, or with `operation_aborted`
  // when cancelled before.
  template <class Token>
  auto async_acquire(Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [this](auto handler) {
          auto target = boost::asio::get_associated_executor(handler, boost::asio::system_executor());
          std::unique_lock lock(mutex_);
          if (available_ > 0 && waiters_.empty()) {
            --available_;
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

 public:
  boost::asio::awaitable<Permit> acquire() {
    if (!try_take()) co_await async_acquire(boost::asio::use_awaitable);
    co_return Permit(*this);
  }

  // Permits free at this instant.
  std::size_t available() const {
    std::lock_guard lock(mutex_);
    return available_;
  }

 private:
  // Hands the permit straight to the first waiter, if any.
  void release() {
    std::unique_lock lock(mutex_);
    if (waiters_.empty()) {
      ++available_;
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

  mutable std::mutex mutex_;
  std::size_t available_;
  std::uint64_t last_key_ = 0;
  std::deque<Waiter> waiters_;
};

}  // namespace halyn_core
