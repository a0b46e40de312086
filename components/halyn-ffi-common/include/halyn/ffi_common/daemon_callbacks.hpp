// How the daemon's calls to this client reach the code that serves them.
//
// The daemon calls the client with `tools.execute`, `tools.cancel`,
// `agent.chat` and `voice.event`, and with the methods a program chose to
// serve itself. Their handlers run on the receive loop and must never wait
// for the serving code: each hands its item to a `Sink`, which a language
// binding implements by queuing it to a thread of its own that serves items
// one at a time, in arrival order. A request's answer comes back through the
// reply sender it carries; a request dropped unanswered fails.
//
// Thread-safety: sinks are called from runtime threads, any number at once.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "halyn/core/channel.hpp"
#include "halyn/daemon_client/client_requests.hpp"
#include "halyn/daemon_client/daemon_client.hpp"
#include "halyn/ffi_common/bridge_error.hpp"

namespace halyn_ffi_common {

using Json = halyn_core::json::Json;

// Failures answered to the daemon for requests the serving side could not take.
enum class CallbackErrc {
  no_chat_handler,
  chat_drain_stopped,
  chat_handler_failure_report,  // the delta of the "error" event
  chat_failure_report_failed,   // logged
  daemon_handler_drain_stopped,
  daemon_handler_reply_dropped,
  tool_drain_ended,
  tool_drain_dropped_reply,
  // Logged (warning) when the serving side's handler raised: its rendering.
  voice_event_handler_raised,
  tool_cancel_handler_raised,
  chat_handler_raised,
};

constexpr std::string_view error_format(CallbackErrc e) {
  switch (e) {
    case CallbackErrc::no_chat_handler: return "no agent.chat handler registered on this agent";
    case CallbackErrc::chat_drain_stopped: return "agent chat drain stopped";
    case CallbackErrc::chat_handler_failure_report: return "agent chat handler raised: {}";
    case CallbackErrc::chat_failure_report_failed: return "failed to report agent.chat handler failure to the daemon: {}";
    case CallbackErrc::daemon_handler_drain_stopped: return "Python daemon handler drain stopped";
    case CallbackErrc::daemon_handler_reply_dropped: return "Python daemon handler response channel closed";
    case CallbackErrc::tool_drain_ended: return "tool handler drain task ended before request could be queued";
    case CallbackErrc::tool_drain_dropped_reply:
      return "tool handler drain task dropped the response channel before answering";
    case CallbackErrc::voice_event_handler_raised: return "voice.event Python handler raised: {}";
    case CallbackErrc::tool_cancel_handler_raised: return "tools.cancel Python handler raised: {}";
    case CallbackErrc::chat_handler_raised: return "agent.chat Python handler raised: {}";
  }
  return "";
}

// A drain that stopped was stopped with its client: cancelled.
constexpr halyn_core::FailureClass failure_class(CallbackErrc e) {
  switch (e) {
    case CallbackErrc::no_chat_handler: return halyn_core::FailureClass::not_found;
    case CallbackErrc::chat_drain_stopped:
    case CallbackErrc::daemon_handler_drain_stopped:
    case CallbackErrc::tool_drain_ended: return halyn_core::FailureClass::cancelled;
    case CallbackErrc::chat_handler_failure_report:
    case CallbackErrc::chat_failure_report_failed:
    case CallbackErrc::daemon_handler_reply_dropped:
    case CallbackErrc::tool_drain_dropped_reply:
    case CallbackErrc::voice_event_handler_raised:
    case CallbackErrc::tool_cancel_handler_raised:
    case CallbackErrc::chat_handler_raised: return halyn_core::FailureClass::internal;
  }
  return halyn_core::FailureClass::internal;
}

using CallbackError = halyn_core::Error<CallbackErrc>;

// A request the daemon could not be served: a failure it may retry.
halyn_daemon_client::ServerRequestError wrap_error(std::type_identity<halyn_daemon_client::ServerRequestErrc>,
                                                   const CallbackError& e);

using RequestReply = halyn_core::Result<Json, halyn_daemon_client::ServerRequestError>;

// One daemon request waiting for its answer.
struct ForwardedRequest {
  Json params;
  halyn_core::Sender<RequestReply> reply;
};

template <class Item>
class Sink {
 public:
  virtual ~Sink() = default;
  // Takes `item` to be served later; false when the sink takes no more items.
  virtual bool put(Item item) = 0;
};

// The sink of the handler of a kind of call that may have no handler at all.
template <class Item>
class HandlerSink : public Sink<Item> {
 public:
  // Whether a handler is registered now.
  virtual bool has_handler() const = 0;
};

// ---- Built-in handlers of every runtime's client.

// `voice.event`: each event, its session and its "event" member.
void serve_voice_events(halyn_daemon_client::DaemonClient& client,
                        std::shared_ptr<Sink<halyn_daemon_client::VoiceEvent>> sink);

// `tools.cancel`: the request id of each reaped tool callback.
void serve_tool_cancels(halyn_daemon_client::DaemonClient& client, std::shared_ptr<Sink<std::string>> sink);

// `agent.chat`: answers {"accepted": true} once the turn's params are in
// `sink`, before it is served; refuses the turn while no chat handler is
// registered and once the sink takes no more items.
void serve_chat(halyn_daemon_client::DaemonClient& client, std::shared_ptr<HandlerSink<Json>> sink);

// The request handler of `agent.chat` over `sink`, for a client of its own.
halyn_daemon_client::RequestHandler chat_request_handler(std::shared_ptr<HandlerSink<Json>> sink);

// Tells the daemon that the chat turn of `params` failed with `error` (an
// "error" event); logs when that fails. Nothing is sent without a session id
// or once the client is gone.
boost::asio::awaitable<void> report_chat_failure(std::weak_ptr<halyn_daemon_client::DaemonClient> client,
                                                 Json params, std::string error);

// `method`, served by the program: each request goes to `sink`.
void serve_daemon_method(halyn_daemon_client::DaemonClient& client, std::string method,
                         std::shared_ptr<Sink<ForwardedRequest>> sink);

// Notifications `method`, served by the program: each one's params go to `sink`.
void serve_daemon_notification(halyn_daemon_client::DaemonClient& client, std::string method,
                               std::shared_ptr<Sink<Json>> sink);

// ---- Tools run by the process for daemon-run proposals.

// The `tools.execute` side of one runtime: each request goes to the tool
// sink of the process as the call the tool handler receives (see
// `tool_handler_call`).
class ToolCallBridge {
 public:
  explicit ToolCallBridge(std::shared_ptr<HandlerSink<ForwardedRequest>> sink) : sink_(std::move(sink)) {}

  // Registers the handler on `client`, once; later calls do nothing.
  void install(halyn_daemon_client::DaemonClient& client);
  bool has_handler() const { return sink_->has_handler(); }

 private:
  std::shared_ptr<HandlerSink<ForwardedRequest>> sink_;
  std::atomic<bool> installed_{false};
};

}  // namespace halyn_ffi_common
