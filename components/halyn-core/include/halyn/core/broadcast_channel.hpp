// A bounded channel that hands every published value to every subscriber.
//
// The channel keeps the last `capacity` values published while anyone was
// subscribed. A subscriber sees the values published after it subscribed, in
// order; one that falls more than `capacity` values behind loses the oldest
// of them and counts how many it lost. Publishers never wait and never fail
// because of a slow subscriber; publishing with no subscriber keeps nothing.
//
// Thread-safety: publish and subscribe from any thread; each Subscription is
// read by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace halyn_core {

template <class T>
class BroadcastChannel {
  struct State {
    explicit State(std::size_t capacity) : capacity(capacity) {}

    std::mutex mutex;
    const std::size_t capacity;
    // Sequence number of values.front(); the next value published gets
    // first_seq + values.size().
    std::uint64_t first_seq = 0;
    std::deque<T> values;
    std::size_t subscribers = 0;
  };

 public:
  class Subscription {
   public:
    Subscription(Subscription&& other) noexcept
        : state_(std::move(other.state_)), next_seq_(other.next_seq_), lost_(other.lost_) {}
    Subscription& operator=(Subscription&&) = delete;
    ~Subscription() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      if (--state_->subscribers == 0) {
        state_->first_seq += state_->values.size();
        state_->values.clear();
      }
    }

    // The next value this subscriber has not seen, if one is kept; values
    // already dropped from the channel are skipped and counted in `lost`.
    std::optional<T> try_receive() {
      std::lock_guard lock(state_->mutex);
      if (next_seq_ < state_->first_seq) {
        lost_ += state_->first_seq - next_seq_;
        next_seq_ = state_->first_seq;
      }
      std::uint64_t index = next_seq_ - state_->first_seq;
      if (index >= state_->values.size()) return std::nullopt;
      ++next_seq_;
      return state_->values[static_cast<std::size_t>(index)];
    }

    // How many values this subscriber lost by lagging, so far.
    std::uint64_t lost() const { return lost_; }

   private:
    friend class BroadcastChannel;
    Subscription(std::shared_ptr<State> state, std::uint64_t next_seq)
        : state_(std::move(state)), next_seq_(next_seq) {}

    std::shared_ptr<State> state_;
    std::uint64_t next_seq_;
    std::uint64_t lost_ = 0;
  };

  // `capacity` must be at least 1.
  explicit BroadcastChannel(std::size_t capacity) : state_(std::make_shared<State>(capacity)) {}

  // Keeps `value` for the current subscribers, dropping the oldest kept value
  // when full; false (and nothing kept) when nobody is subscribed.
  bool publish(T value) {
    std::lock_guard lock(state_->mutex);
    if (state_->subscribers == 0) {
      ++state_->first_seq;
      return false;
    }
    if (state_->values.size() == state_->capacity) {
      state_->values.pop_front();
      ++state_->first_seq;
    }
    state_->values.push_back(std::move(value));
    return true;
  }

  // A subscriber that will see the values published from now on.
  Subscription subscribe() {
    std::lock_guard lock(state_->mutex);
    ++state_->subscribers;
    return Subscription(state_, state_->first_seq + state_->values.size());
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace halyn_core
