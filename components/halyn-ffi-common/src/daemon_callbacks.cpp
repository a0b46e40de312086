#include "halyn/ffi_common/daemon_callbacks.hpp"

#include "halyn/core/log.hpp"
#include "halyn/ffi_common/log_target.hpp"

namespace halyn_ffi_common {
namespace {

using halyn_daemon_client::DaemonClient;


struct ForwardTexts {
  CallbackErrc not_queued;
  CallbackErrc not_answered;
};

boost::asio::awaitable<RequestReply> forward(std::shared_ptr<Sink<ForwardedRequest>> sink, Json params,
                                             ForwardTexts texts) {
  auto [reply, answer] = halyn_core::make_channel<RequestReply>();
  if (!sink->put(ForwardedRequest{std::move(params), std::move(reply)})) {
    co_return halyn_core::fail(texts.not_queued);
  }
  auto outcome = co_await answer.receive();
  if (!outcome) co_return halyn_core::fail(texts.not_answered);
  co_return std::move(*outcome);
}

boost::asio::awaitable<RequestReply> accept_chat(std::shared_ptr<HandlerSink<Json>> sink, Json params) {
  if (!sink->has_handler()) co_return halyn_core::fail(CallbackErrc::no_chat_handler);
  // A turn that cannot be queued would never run: refuse it rather than
  // accept it.
  if (!sink->put(std::move(params))) co_return halyn_core::fail(CallbackErrc::chat_drain_stopped);
  co_return Json{{"accepted", true}};
}

}  // namespace

halyn_daemon_client::ServerRequestError wrap_error(std::type_identity<halyn_daemon_client::ServerRequestErrc>,
                                                   const CallbackError& e) {
  return halyn_core::make_error(halyn_daemon_client::ServerRequestErrc::failed, e.message).keep_cause(e);
}

void serve_voice_events(DaemonClient& client, std::shared_ptr<Sink<halyn_daemon_client::VoiceEvent>> sink) {
  client.register_notification_handler("voice.event", [sink](const Json& params) {
    sink->put(halyn_daemon_client::voice_event_from_params(params));
  });
}

void serve_tool_cancels(DaemonClient& client, std::shared_ptr<Sink<std::string>> sink) {
  client.register_notification_handler("tools.cancel", [sink](const Json& params) {
    if (auto request_id = halyn_daemon_client::cancelled_request_id(params)) sink->put(std::move(*request_id));
  });
}

halyn_daemon_client::RequestHandler chat_request_handler(std::shared_ptr<HandlerSink<Json>> sink) {
  return [sink](Json params) { return accept_chat(sink, std::move(params)); };
}

void serve_chat(DaemonClient& client, std::shared_ptr<HandlerSink<Json>> sink) {
  client.register_handler("agent.chat", chat_request_handler(std::move(sink)));
}

boost::asio::awaitable<void> report_chat_failure(std::weak_ptr<DaemonClient> client, Json params, std::string error) {
  auto session_id = halyn_daemon_client::chat_session_id(params);
  auto reporter = client.lock();
  if (!session_id || !reporter) co_return;
  auto event = halyn_daemon_client::chat_event_params(
      std::move(*session_id), "error", halyn_core::make_error(CallbackErrc::chat_handler_failure_report, error).message);
  auto sent = co_await reporter->notify("agent.chat.event", std::move(event));
  if (!sent) {
    halyn_core::log::warn(kLogTarget,
                          halyn_core::make_error(CallbackErrc::chat_failure_report_failed, sent.error().message).message);
  }
}

void serve_daemon_method(DaemonClient& client, std::string method, std::shared_ptr<Sink<ForwardedRequest>> sink) {
  client.register_handler(std::move(method), [sink](Json params) {
    return forward(sink, std::move(params),
                   {CallbackErrc::daemon_handler_drain_stopped, CallbackErrc::daemon_handler_reply_dropped});
  });
}

void serve_daemon_notification(DaemonClient& client, std::string method, std::shared_ptr<Sink<Json>> sink) {
  client.register_notification_handler(std::move(method), [sink](const Json& params) { sink->put(params); });
}

void ToolCallBridge::install(DaemonClient& client) {
  if (installed_.exchange(true)) return;
  std::shared_ptr<Sink<ForwardedRequest>> sink = sink_;
  client.register_handler("tools.execute", [sink](Json params) {
    Json call = halyn_daemon_client::tool_handler_call(halyn_daemon_client::tool_execute_request(params));
    return forward(sink, std::move(call), {CallbackErrc::tool_drain_ended, CallbackErrc::tool_drain_dropped_reply});
  });
}

}  // namespace halyn_ffi_common
