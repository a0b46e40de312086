// A cell holding the latest value of something, with one writer and any
// number of readers that can wait for the next change.
//
// `make_latest_value<T>(initial)` answers the writer and a first reader;
// `LatestValueWriter::subscribe` and copying a reader give more. The writer
// replaces the value (`set`) and every reader waiting for a change resumes.
// A reader copies the value out (`get`); it never holds the cell's lock
// while it waits, so a slow reader never holds up the writer or another
// reader. Readers do not queue values: one that waits after two changes sees
// only the later value.
//
// Each reader remembers which version it saw last: `get` marks the value it
// returns as seen, `changed` resumes once a version newer than the one seen
// is there (at once if it is already) and answers false instead once the
// writer is gone with no newer value. A new reader has seen the value of the
// moment it was made.
//
// An awaited `changed` honours cancellation (it may lose a `first_of` race):
// it then throws boost::system::system_error with `operation_aborted`.
//
// Thread-safety: `set` and the writer's destruction from one thread at a
// time; the writer's `get` and `subscribe` from any thread; each reader used
// by one thread at a time, different readers on any threads at once.
#pragma once

#include <utility>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "halyn/core/internal/queued_wait.hpp"

namespace halyn_core {

namespace detail {

template <class T>
struct LatestValueState {
  explicit LatestValueState(T initial) : value(std::move(initial)) {}

  std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  bool writer_gone = false;
  std::uint64_t last_key = 0;
  // Readers waiting for a change, by the key of their wait.
  std::map<std::uint64_t, internal::Wake> waiting;

  // Called with `mutex` held, so that a woken reader, which takes `mutex`
  // once woken, cannot run ahead of the wake-up.
  void wake_all_locked() {
    auto woken = std::exchange(waiting, {});
    for (auto& [key, wake] : woken) wake(boost::system::error_code{});
  }
};

}  // namespace detail

template <class T>
class LatestValueReader;
template <class T>
class LatestValueWriter;
template <class T>
std::pair<LatestValueWriter<T>, LatestValueReader<T>> make_latest_value(T initial);

template <class T>
class LatestValueReader {
 public:
  LatestValueReader(const LatestValueReader&) = default;
  LatestValueReader& operator=(const LatestValueReader&) = default;
  LatestValueReader(LatestValueReader&&) noexcept = default;
  LatestValueReader& operator=(LatestValueReader&&) noexcept = default;

  // A copy of the current value, which this reader has then seen.
  T get() {
    std::lock_guard lock(state_->mutex);
    seen_ = state_->version;
    return state_->value;
  }

  // Whether a value newer than the one seen is there; never waits.
  bool has_changed() const {
    std::lock_guard lock(state_->mutex);
    return state_->version != seen_;
  }

  // Resumes once a value newer than the one seen is there (true), or once
  // the writer is gone and there is none (false). Does not mark it seen.
  boost::asio::awaitable<bool> changed() {
    for (;;) {
      {
        std::lock_guard lock(state_->mutex);
        if (state_->version != seen_) co_return true;
        if (state_->writer_gone) co_return false;
      }
      co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(boost::system::error_code)>(
          [this](auto handler) { this->queue_wait(std::move(handler)); }, boost::asio::use_awaitable);
    }
  }

 private:
  friend class LatestValueWriter<T>;
  LatestValueReader(std::shared_ptr<detail::LatestValueState<T>> state, std::uint64_t seen)
      : state_(std::move(state)), seen_(seen) {}

  template <class Handler>
  void queue_wait(Handler handler) {
    auto executor = boost::asio::get_associated_executor(handler);
    std::unique_lock lock(state_->mutex);
    if (state_->version != seen_ || state_->writer_gone) {
      lock.unlock();
      internal::posting_wake(std::move(handler), executor)(boost::system::error_code{});
      return;
    }
    const std::uint64_t key = ++state_->last_key;
    internal::on_cancellation(handler, [state = std::weak_ptr(state_), key] {
      auto shared = state.lock();
      if (!shared) return;
      std::lock_guard lock(shared->mutex);
      auto found = shared->waiting.find(key);
      if (found == shared->waiting.end()) return;
      auto wake = std::move(found->second);
      shared->waiting.erase(found);
      wake(internal::wait_aborted());
    });
    state_->waiting.emplace(key, internal::posting_wake(std::move(handler), executor));
  }

  std::shared_ptr<detail::LatestValueState<T>> state_;
  std::uint64_t seen_;
};

template <class T>
class LatestValueWriter {
 public:
  LatestValueWriter(LatestValueWriter&&) noexcept = default;
  LatestValueWriter& operator=(LatestValueWriter&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  LatestValueWriter(const LatestValueWriter&) = delete;
  LatestValueWriter& operator=(const LatestValueWriter&) = delete;
  // Readers waiting then answer false unless a newer value is there.
  ~LatestValueWriter() { release(); }

  // Replaces the value and wakes every waiting reader.
  void set(T value) {
    T replaced = std::move(value);
    std::lock_guard lock(state_->mutex);
    std::swap(state_->value, replaced);
    ++state_->version;
    state_->wake_all_locked();
  }

  // A copy of the current value.
  T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // A new reader, which has seen the current value.
  LatestValueReader<T> subscribe() const {
    std::lock_guard lock(state_->mutex);
    return LatestValueReader<T>(state_, state_->version);
  }

 private:
  friend std::pair<LatestValueWriter<T>, LatestValueReader<T>> make_latest_value<T>(T);
  explicit LatestValueWriter(std::shared_ptr<detail::LatestValueState<T>> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->writer_gone = true;
    state_->wake_all_locked();
  }

  std::shared_ptr<detail::LatestValueState<T>> state_;
};

template <class T>
std::pair<LatestValueWriter<T>, LatestValueReader<T>> make_latest_value(T initial) {
  auto state = std::make_shared<detail::LatestValueState<T>>(std::move(initial));
  LatestValueWriter<T> writer(state);
  auto reader = writer.subscribe();
  return {std::move(writer), std::move(reader)};
}

}  // namespace halyn_core
