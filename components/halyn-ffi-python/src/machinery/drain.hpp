// Drain threads: how calls that arrive on the async runtime reach Python.
//
// The daemon's requests and notifications are received on runtime threads,
// which must never wait for the interpreter lock. Their handlers only put an
// item on a drain queue (a halyn_core channel); one named thread per queue
// takes the items off one at a time, in arrival order, and calls Python with
// the lock held. Since that thread does not drive the runtime, the Python
// code it runs may itself call daemon-backed methods.
//
// A queue is unbounded and closes from either end: the thread ends once every
// sender is gone and the queue is empty, and a send fails once the queue is
// closed (by its owner, at the interpreter's exit, or because its thread could
// not be started). Once the interpreter finalizes, items are dropped unhandled
// (see interpreter_lock.hpp).
//
// Thread-safety: a DrainThread belongs to its owner; `stop_drains` may be
// called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "halyn/core/channel.hpp"
#include "machinery/interpreter_lock.hpp"

namespace halyn_ffi_python {

namespace detail {

// The receiving end of a drain's queue, shared by the drain thread and
// whoever may close it.
struct DrainQueue {
  virtual ~DrainQueue() = default;
  virtual void close() = 0;
};

template <class T>
struct ChannelDrainQueue final : DrainQueue {
  explicit ChannelDrainQueue(halyn_core::Receiver<T> r) : receiver(std::move(r)) {}
  void close() override { receiver.close(); }
  halyn_core::Receiver<T> receiver;
};

// Starts the thread `name` running `body`, or logs "failed to spawn {name}
// drain thread: {error}" and closes `queue`.
void spawn_drain_thread(const std::string& name, const std::shared_ptr<DrainQueue>& queue,
                        std::move_only_function<void()> body);

}  // namespace detail

class DrainThread {
 public:
  // Starts the drain thread `name` over `receiver`: `handle` is called for
  // each item with the interpreter lock held.
  template <class T, class F>
  DrainThread(std::string name, halyn_core::Receiver<T> receiver, F handle)
      : queue_(std::make_shared<detail::ChannelDrainQueue<T>>(std::move(receiver))) {
    auto queue = std::static_pointer_cast<detail::ChannelDrainQueue<T>>(queue_);
    detail::spawn_drain_thread(name, queue_, [queue, handle = std::move(handle)]() mutable {
      while (auto item = queue->receiver.receive_blocking()) {
        with_interpreter_lock([&] { handle(std::move(*item)); });
      }
    });
  }
  DrainThread(DrainThread&&) noexcept = default;
  DrainThread& operator=(DrainThread&&) = delete;
  // Stops the drain: later sends fail, queued items are dropped and the
  // thread ends once the item in hand is handled.
  ~DrainThread();

 private:
  std::shared_ptr<detail::DrainQueue> queue_;
};

// Closes the queue of every drain of the process, as each DrainThread's end
// would. For the interpreter's exit.
void stop_drains();

}  // namespace halyn_ffi_python
