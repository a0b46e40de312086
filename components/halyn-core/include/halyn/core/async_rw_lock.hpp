// A read-write lock that coroutines wait for without holding a thread, and
// the value wrappers that pair a value with its asynchronous lock.
//
// Any number of readers or one writer hold an `AsyncRwLock` at a time.
// Waiters are served in arrival order: a writer waits for the holders before
// it, and readers that arrive behind a waiting writer wait for it too, so a
// stream of readers cannot starve a writer. Consecutive waiting readers are
// let in together. A waiter resumes on the executor associated with its
// completion (its coroutine's own); nothing blocks a thread. A waiter whose
// wait is cancelled (a `first_of` it lost) leaves the queue, letting in those
// behind it that now fit, and throws boost::system::system_error with
// `operation_aborted`, holding nothing; one already let in keeps its hold.
//
// `AsyncRwLocked<T>` and `AsyncLocked<T>` (a value under an AsyncMutex) hand
// out access only through guards, so the value cannot be reached unlocked.
// The lock must outlive every guard it handed out. Thread-safety: any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "halyn/core/async_mutex.hpp"
#include "halyn/core/internal/queued_wait.hpp"

namespace halyn_core {

class AsyncRwLock {
 public:
  enum class Mode { read, write };

  // Releases its hold on destruction.
  class Guard {
   public:
    Guard(AsyncRwLock& lock, Mode mode) : lock_(&lock), mode_(mode) {}
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)), mode_(other.mode_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_) lock_->release(mode_);
    }

   private:
    AsyncRwLock* lock_;
    Mode mode_;
  };

  boost::asio::awaitable<Guard> read() { return acquire(Mode::read); }
  boost::asio::awaitable<Guard> write() { return acquire(Mode::write); }

  // The hold, when it can be granted at this instant without overtaking a
  // waiter; never waits.
  std::optional<Guard> try_acquire(Mode mode) {
    if (!try_take(mode)) return std::nullopt;
    return Guard(*this, mode);
  }

 private:
  struct Waiter {
    Mode mode;
    std::uint64_t key;
    internal::Wake wake;
  };

  bool grantable(Mode mode) const {
    if (!waiters_.empty() || writer_) return false;
    return mode == Mode::read || readers_ == 0;
  }

  bool try_take(Mode mode) {
    std::lock_guard lock(mutex_);
    if (!grantable(mode)) return false;
    take(mode);
    return true;
  }

  boost::asio::awaitable<Guard> acquire(Mode mode) {
    if (try_take(mode)) co_return Guard(*this, mode);
    auto wait = [this, mode](auto handler) {
      auto target = boost::asio::get_associated_executor(handler, boost::asio::system_executor());
      std::unique_lock lock(mutex_);
      if (grantable(mode)) {
        take(mode);
        lock.unlock();
        internal::posting_wake(std::move(handler), target)(boost::system::error_code{});
        return;
      }
      const std::uint64_t key = ++last_key_;
      internal::on_cancellation(handler, [this, key] { cancel(key); });
      waiters_.push_back(Waiter{mode, key, internal::posting_wake(std::move(handler), target)});
    };
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(boost::system::error_code)>(
        std::move(wait), boost::asio::use_awaitable);
    co_return Guard(*this, mode);
  }

  void take(Mode mode) {
    if (mode == Mode::write) {
      writer_ = true;
    } else {
      ++readers_;
    }
  }

  // Frees one hold and lets in the waiters at the head that now fit.
  void release(Mode mode) {
    std::vector<internal::Wake> ready;
    {
      std::lock_guard lock(mutex_);
      if (mode == Mode::write) {
        writer_ = false;
      } else {
        --readers_;
      }
      let_in(ready);
    }
    for (auto& wake : ready) wake(boost::system::error_code{});
  }

  // Takes the waiter of `key` out of the queue, if it still waits there: a
  // writer that leaves may free the way for the readers behind it.
  void cancel(std::uint64_t key) {
    std::vector<internal::Wake> ready;
    {
      std::lock_guard lock(mutex_);
      auto it = std::find_if(waiters_.begin(), waiters_.end(), [key](const Waiter& w) { return w.key == key; });
      if (it == waiters_.end()) return;
      ready.push_back(std::move(it->wake));
      waiters_.erase(it);
      let_in(ready);
    }
    ready.front()(internal::wait_aborted());
    for (std::size_t i = 1; i < ready.size(); ++i) ready[i](boost::system::error_code{});
  }

  // Under `mutex_`: grants the waiters at the head that fit now.
  void let_in(std::vector<internal::Wake>& ready) {
    while (!waiters_.empty() && !writer_) {
      Waiter& head = waiters_.front();
      if (head.mode == Mode::write && readers_ != 0) break;
      take(head.mode);
      ready.push_back(std::move(head.wake));
      waiters_.pop_front();
    }
  }

  std::mutex mutex_;
  bool writer_ = false;
  std::size_t readers_ = 0;
  std::uint64_t last_key_ = 0;
  std::deque<Waiter> waiters_;
};

// A value readable by many and writable by one at a time.
template <class T>
class AsyncRwLocked {
 public:
  template <class Access>
  class Guard {
   public:
    Guard(AsyncRwLock::Guard hold, Access& value) : hold_(std::move(hold)), value_(&value) {}
    Access& operator*() const { return *value_; }
    Access* operator->() const { return value_; }

   private:
    AsyncRwLock::Guard hold_;
    Access* value_;
  };

  AsyncRwLocked() = default;
  explicit AsyncRwLocked(T value) : value_(std::move(value)) {}

  // An uncontended hold is taken in place, without the lock's own
  // coroutine: these are taken several times per action.
  boost::asio::awaitable<Guard<const T>> read() {
    if (auto hold = lock_.try_acquire(AsyncRwLock::Mode::read)) co_return Guard<const T>(std::move(*hold), value_);
    co_return Guard<const T>(co_await lock_.read(), value_);
  }
  boost::asio::awaitable<Guard<T>> write() {
    if (auto hold = lock_.try_acquire(AsyncRwLock::Mode::write)) co_return Guard<T>(std::move(*hold), value_);
    co_return Guard<T>(co_await lock_.write(), value_);
  }
  // The read guard, when it can be granted at this instant; never waits.
  // Spares a caller on a hot path even `read`'s own coroutine.
  std::optional<Guard<const T>> try_read() {
    auto hold = lock_.try_acquire(AsyncRwLock::Mode::read);
    if (!hold) return std::nullopt;
    return Guard<const T>(std::move(*hold), value_);
  }
  // The write guard, when it can be granted at this instant; never waits.
  std::optional<Guard<T>> try_write() {
    auto hold = lock_.try_acquire(AsyncRwLock::Mode::write);
    if (!hold) return std::nullopt;
    return Guard<T>(std::move(*hold), value_);
  }

 private:
  AsyncRwLock lock_;
  T value_{};
};

// A value under an AsyncMutex.
template <class T>
class AsyncLocked {
 public:
  class Guard {
   public:
    Guard(AsyncMutex::Guard hold, T& value) : hold_(std::move(hold)), value_(&value) {}
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    AsyncMutex::Guard hold_;
    T* value_;
  };

  AsyncLocked() = default;
  explicit AsyncLocked(T value) : value_(std::move(value)) {}

  // An uncontended mutex is taken in place, as `read` above does.
  boost::asio::awaitable<Guard> lock() {
    if (auto hold = mutex_.try_lock_guard()) co_return Guard(std::move(*hold), value_);
    co_return Guard(co_await mutex_.lock(), value_);
  }
  // The guard, when the mutex is free at this instant.
  std::optional<Guard> try_lock() {
    auto hold = mutex_.try_lock_guard();
    if (!hold) return std::nullopt;
    return Guard(std::move(*hold), value_);
  }

 private:
  AsyncMutex mutex_;
  T value_{};
};

}  // namespace halyn_core
