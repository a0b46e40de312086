// The host's inference runner: generation for catalogue rows whose source is
// "delegated", done by the embedding application rather than by this system.
//
// The host registers one `InferenceRunner`; the engine finds it with
// `current_inference_runner()`. A run receives the request and an
// `EventEmitter`, the sending side of the engine's bounded channel of stream
// events, on which it may stream what it produces while it runs; it resolves
// to the final `RunnerResult` or a `RunnerError`. The engine reads the
// channel until every emitter is gone, so a runner drops its emitter (and
// every copy) when it is done.
//
// Thread-safety: the slot may be read, registered and cleared from any
// thread at once; an implementation must allow concurrent runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/bounded_queue.hpp"
#include "halyn/core/error.hpp"
#include "halyn/core/failure_class.hpp"
#include "halyn/inference/stream/stream_event.hpp"
#include "halyn/inference/tasks/generate_request.hpp"
#include "halyn/inference_types/message.hpp"

namespace halyn_inference::host_runner {

enum class RunnerErrc : std::uint8_t {
  declined,  // the runner will not serve this request: not the model's fault
  failed,    // the runner tried and failed
};

constexpr std::string_view error_format(RunnerErrc e) {
  switch (e) {
    case RunnerErrc::declined: return "runner declined: {}";
    case RunnerErrc::failed: return "runner failed: {}";
  }
  return "";
}

// A declined run sends the request elsewhere; a failed one is the runner's
// own fault.
constexpr halyn_core::FailureClass failure_class(RunnerErrc e) {
  switch (e) {
    case RunnerErrc::declined: return halyn_core::FailureClass::unavailable;
    case RunnerErrc::failed: return halyn_core::FailureClass::internal;
  }
  return halyn_core::FailureClass::internal;
}

using RunnerError = halyn_core::Error<RunnerErrc>;

struct RunnerResult {
  std::string text;
  std::vector<halyn_inference_types::ToolCall> tool_calls;
  friend bool operator==(const RunnerResult&, const RunnerResult&) = default;
};

// Room of the channel between a run and the engine, in events.
inline constexpr std::size_t kEventChannelCapacity = 64;

// The sending side of the engine's stream-event channel. Copies share the
// channel; the channel ends once every copy is gone.
class EventEmitter {
 public:
  explicit EventEmitter(halyn_core::BoundedSender<stream::StreamEvent> sender) : sender_(std::move(sender)) {}

  // Sends `event`, waiting while the channel is full; false once the engine
  // stopped reading (the event is dropped).
  boost::asio::awaitable<bool> emit(stream::StreamEvent event) const { return sender_.send(std::move(event)); }

  // Sends `event` unless the channel is full or closed, without waiting.
  halyn_core::TrySendOutcome try_emit(stream::StreamEvent event) const { return sender_.try_send(std::move(event)); }

 private:
  halyn_core::BoundedSender<stream::StreamEvent> sender_;
};

struct EventChannel {
  EventEmitter emitter;
  halyn_core::BoundedReceiver<stream::StreamEvent> events;
};

// A channel of `kEventChannelCapacity` events: the emitter for the run, the
// receiver for the engine.
EventChannel make_event_channel();

class InferenceRunner {
 public:
  virtual ~InferenceRunner() = default;

  // Generates for `request`, streaming events on `events` as it goes.
  virtual boost::asio::awaitable<halyn_core::Result<RunnerResult, RunnerError>> generate(
      tasks::generate::GenerateRequest request, EventEmitter events) = 0;
};

// Registers the host's runner, replacing any registered before.
void register_inference_runner(std::shared_ptr<InferenceRunner> runner);

// Leaves no runner registered.
void clear_inference_runner();

// The registered runner, or null.
std::shared_ptr<InferenceRunner> current_inference_runner();

}  // namespace halyn_inference::host_runner
