// The bindings' side of the bridge layer's sinks: each daemon call the
// bridge hands over is queued to a drain thread (drain.hpp), which calls
// Python with the interpreter lock held.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "halyn/core/channel.hpp"
#include "halyn/ffi_common/daemon_callbacks.hpp"
#include "machinery/drain.hpp"
#include "machinery/handler_slots.hpp"

namespace halyn_ffi_python {

// Items put here go to the drain that receives from `queue`.
template <class T>
class QueueSink final : public halyn_ffi_common::Sink<T> {
 public:
  explicit QueueSink(halyn_core::Sender<T> queue) : queue_(std::move(queue)) {}
  bool put(T item) override { return queue_.send(std::move(item)); }

 private:
  halyn_core::Sender<T> queue_;
};

// The same, for calls whose presence of a handler is the state of `slot`.
template <class T>
class SlotSink final : public halyn_ffi_common::HandlerSink<T> {
 public:
  SlotSink(halyn_core::Sender<T> queue, const HandlerSlot& slot) : queue_(std::move(queue)), slot_(slot) {}
  bool put(T item) override { return queue_.send(std::move(item)); }
  bool has_handler() const override { return slot_.filled(); }

 private:
  halyn_core::Sender<T> queue_;
  const HandlerSlot& slot_;
};

// A drain thread and the sink that feeds it.
template <class Sink>
struct Drained {
  std::shared_ptr<Sink> sink;
  DrainThread thread;
};

// Starts the drain thread `name`, calling `handle` for each item put in the
// sink it answers; further `sink_args` go to the sink after its queue.
template <class T, template <class> class Sink = QueueSink, class F, class... SinkArgs>
Drained<Sink<T>> start_drain(std::string name, F handle, SinkArgs&&... sink_args) {
  auto [queue, receiver] = halyn_core::make_channel<T>();
  auto sink = std::make_shared<Sink<T>>(std::move(queue), std::forward<SinkArgs>(sink_args)...);
  return {std::move(sink), DrainThread(std::move(name), std::move(receiver), std::move(handle))};
}

}  // namespace halyn_ffi_python
