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
// already handed the mutex keeps it. `lock_until` gives up at a deadline:
// the waiter leaves the queue (the others keep their order) and gets no
// guard. Handing over and giving up are decided under the mutex's own lock,
// so a waiter whose deadline fires as the holder lets go ends up either with
// the guard or without it, never with the mutex held by nobody. The mutex
// must outlive every guard it handed out and every wait. Thread-safety: any
// thread.
#pragma once

#include <utility>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <functional>
#include <mutex>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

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

  struct DeadlineLink;

  // Completes once the caller owns the mutex, or with `operation_aborted`
  // when cancelled before. With a `timer` (and the `link` it reaches the
  // mutex through), also with `timed_out` once it fires while the caller
  // still waits. The timer is armed under the mutex's lock, so a holder
  // letting go cannot serve (and resume) the waiter before it is set.
  template <class Token>
  auto async_lock(Token&& token, boost::asio::steady_timer* timer = nullptr,
                  const std::shared_ptr<DeadlineLink>* link = nullptr) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [this, timer, link](auto handler) {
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
          if (timer == nullptr) return;
          timer->async_wait([link = *link, key](boost::system::error_code fired) {
            if (!fired) link->expire(key);
          });
        },
        token);
  }

  // Takes the waiter of `key` out of the queue, if it still waits there,
  // and wakes it with `why`.
  void cancel(std::uint64_t key, boost::system::error_code why = internal::wait_aborted()) {
    std::lock_guard lock(mutex_);
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
      if (it->key != key) continue;
      auto wake = std::move(it->wake);
      waiters_.erase(it);
      wake(why);
      return;
    }
  }

  // What a deadline timer reaches the mutex through. The waiter cuts it
  // once it resumes, so a timer that fires late (the waiter was served
  // meanwhile) never touches a mutex that may be gone by then.
  struct DeadlineLink {
    std::mutex mutex;
    AsyncMutex* target = nullptr;

    void expire(std::uint64_t key) {
      std::lock_guard lock(mutex);
      if (target != nullptr) target->cancel(key, boost::asio::error::timed_out);
    }
    void cut() {
      std::lock_guard lock(mutex);
      target = nullptr;
    }
  };

  friend class Guard;

 public:
  boost::asio::awaitable<Guard> lock() {
    if (!try_lock()) co_await async_lock(boost::asio::use_awaitable);
    co_return Guard(*this);
  }

  // The guard once the caller owns the mutex, or none when `deadline` came
  // first (the caller then left the queue). A deadline already past still
  // takes a free mutex. Cancellation behaves as for `lock`.
  boost::asio::awaitable<std::optional<Guard>> lock_until(std::chrono::steady_clock::time_point deadline) {
    if (try_lock()) co_return Guard(*this);
    const auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::steady_timer timer(executor, deadline);
    auto link = std::make_shared<DeadlineLink>();
    link->target = this;
    auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
    const auto [outcome] = co_await async_lock(token, &timer, &link);
    link->cut();
    if (outcome == boost::asio::error::timed_out) co_return std::nullopt;
    if (outcome) throw boost::system::system_error(outcome);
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
