// Drain threads: how calls that arrive on the async runtime reach Python.
//
// The daemon's requests and notifications are received on runtime threads,
// which must never wait for the interpreter lock. Their handlers only put an
// item on a drain queue; one dedicated OS thread per queue takes the items off
// one at a time, in arrival order, and calls Python with the lock held. Since
// that thread does not drive the runtime, the Python code it runs may itself
// call daemon-backed methods.
//
// A queue is unbounded and closes from either end: the receiving thread ends
// once every sender is gone and the queue is empty, and a send fails once the
// receiver is gone (for example because its thread could not be started).
//
// Thread-safety: senders may be copied and used from any thread; the receiver
// belongs to its drain thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace halyn_ffi_python {

namespace detail {

template <class T>
struct DrainState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver_gone = false;
};

}  // namespace detail

template <class T>
class DrainSender {
 public:
  explicit DrainSender(std::shared_ptr<detail::DrainState<T>> state) : state_(std::move(state)) { add(); }
  DrainSender(const DrainSender& other) : state_(other.state_) { add(); }
  DrainSender(DrainSender&&) noexcept = default;
  DrainSender& operator=(DrainSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~DrainSender() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) state_->ready.notify_one();
  }

  // Queues `item`; false (and the item dropped) when the receiver is gone.
  bool send(T item) const {
    std::lock_guard lock(state_->mutex);
    if (state_->receiver_gone) return false;
    state_->items.push_back(std::move(item));
    state_->ready.notify_one();
    return true;
  }

 private:
  void add() {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }

  std::shared_ptr<detail::DrainState<T>> state_;
};

template <class T>
class DrainReceiver {
 public:
  explicit DrainReceiver(std::shared_ptr<detail::DrainState<T>> state) : state_(std::move(state)) {}
  DrainReceiver(DrainReceiver&&) noexcept = default;
  DrainReceiver(const DrainReceiver&) = delete;
  ~DrainReceiver() {
    if (!state_) return;
    std::deque<T> dropped;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    dropped.swap(state_->items);
  }

  // Blocks for the next item; none once every sender is gone and nothing is
  // left.
  std::optional<T> receive() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [this] { return !state_->items.empty() || state_->senders == 0; });
    if (state_->items.empty()) return std::nullopt;
    std::optional<T> item(std::move(state_->items.front()));
    state_->items.pop_front();
    return item;
  }

 private:
  std::shared_ptr<detail::DrainState<T>> state_;
};

template <class T>
std::pair<DrainSender<T>, DrainReceiver<T>> make_drain_queue() {
  auto state = std::make_shared<detail::DrainState<T>>();
  return {DrainSender<T>(state), DrainReceiver<T>(state)};
}

// The name Linux shows for a thread called `name`: its first 15 bytes.
std::string os_thread_name(std::string_view name);

// Starts a detached thread named `name` that runs `body`. When the system
// refuses the thread, logs "failed to spawn {name} drain thread: {error}" and
// drops `body` (and with it whatever it owns, such as a queue's receiver).
void spawn_drain_thread(std::string name, std::move_only_function<void()> body);

// Starts the drain thread `name` over `receiver`: `handle` is called for each
// item, without the interpreter lock (it takes the lock itself).
template <class T, class F>
void spawn_drain(std::string name, DrainReceiver<T> receiver, F handle) {
  spawn_drain_thread(std::move(name), [receiver = std::move(receiver), handle = std::move(handle)]() mutable {
    while (auto item = receiver.receive()) handle(std::move(*item));
  });
}

}  // namespace halyn_ffi_python
