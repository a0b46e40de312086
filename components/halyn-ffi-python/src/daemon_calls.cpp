// The generic daemon calls, and the daemon requests and notifications served
// by Python callables of the caller's choosing.
#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "halyn/core/log.hpp"
#include "halyn/ffi_common/method_table.hpp"
#include "halyn/ffi_common/runtime_calls.hpp"
#include "machinery/docs.hpp"
#include "machinery/entry.hpp"
#include "machinery/errors.hpp"
#include "machinery/log_target.hpp"
#include "machinery/python_calls.hpp"
#include "machinery/sinks.hpp"
#include "runtime_class.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

namespace bridge = halyn_ffi_common;
namespace json = halyn_core::json;
using bridge::CallErrc;
using bridge::ForwardedRequest;
using bridge::Json;
using halyn_daemon_client::ServerRequestError;

const auto kDaemonCall =
    method("HalynRuntime.daemon_call", arg<std::string>("method"), arg<std::string>("params_json"));
const auto kDaemonCallHostManagement = method("HalynRuntime.daemon_call_host_management", arg<std::string>("method"),
                                              arg<std::string>("params_json"));
const auto kRegisterDaemonHandler =
    method("HalynRuntime.register_daemon_handler", arg<std::string>("method"), arg<py::object>("handler"));
const auto kRegisterDaemonNotificationHandler = method("HalynRuntime.register_daemon_notification_handler",
                                                       arg<std::string>("method"), arg<py::object>("handler"));

// The text `handler` answers for one request, or the failure to answer.
halyn_core::Result<std::string, FfiError> ask_handler(const PyRef& handler, const std::string& params_json) {
  auto outcome = call_with_texts(handler.get(), params_json);
  if (!outcome) return halyn_core::fail(FfiErrc::daemon_handler_raised, render_exception(outcome.error()));
  auto text = str_result(*outcome);
  if (!text) return halyn_core::fail(FfiErrc::daemon_handler_not_str, text.error());
  return std::move(*text);
}

// The reply to one request: the handler's text read as JSON.
halyn_core::Result<Json, FfiError> reply_of(const PyRef& handler, const Json& params) {
  HALYN_ASSIGN_OR_RETURN(std::string text, ask_handler(handler, json::write(params)));
  auto value = json::parse(text);
  if (!value) return halyn_core::fail(FfiErrc::daemon_handler_invalid_json, value.error().message);
  return std::move(*value);
}

void answer_request(const PyRef& handler, ForwardedRequest request) {
  auto reply = reply_of(handler, request.params);
  // A request the daemon abandoned has no one waiting: the reply is dropped.
  if (reply) {
    request.reply.send(std::move(*reply));
  } else {
    request.reply.send(halyn_core::fail(halyn_daemon_client::ServerRequestErrc::failed, reply.error().message));
  }
}

void notify_handler(const PyRef& handler, const Json& params) {
  auto outcome = call_with_texts(handler.get(), json::write(params));
  if (!outcome) {
    halyn_core::log::warn(kLogTarget,
                          ffi_text(FfiErrc::daemon_notification_handler_raised, render_exception(outcome.error())));
  }
}

template <class T>
boost::asio::awaitable<T> awaitable_of(boost::asio::awaitable<T> work) {
  return work;
}
template <class T>
boost::asio::awaitable<T> awaitable_of(halyn_core::OnCallingThread<T> work) {
  return std::move(work.work);
}

// One generic call whose params are read and whose result is written with
// the interpreter lock released: with many Python threads calling, every
// step that holds the lock makes the others wait longer to take it back.
template <class Body>
bridge::BridgeOutcome<std::string> text_call(Body body, bridge::Client client, std::string method,
                                             std::string params_json, std::string_view name) {
  auto params = bridge::read_json_argument(params_json, CallErrc::invalid_params_json, name);
  co_return co_await bridge::written(awaitable_of(body(std::move(client), std::move(method), std::move(params))));
}

template <class Body>
auto generic_call(std::string_view name, Body body) {
  return [name, body](HalynRuntime& self, std::string method, std::string params_json) {
    auto call = text_call(body, self.client, std::move(method), std::move(params_json), name);
    // On the thread the body would have run on.
    using Mode = std::invoke_result_t<Body, bridge::Client, std::string, bridge::JsonArgument>;
    if constexpr (std::is_same_v<Mode, halyn_core::OnCallingThread<bridge::BridgeResult<Json>>>) {
      return to_py_str(call_bridge(halyn_core::on_calling_thread(std::move(call))));
    } else {
      return to_py_str(call_bridge(std::move(call)));
    }
  };
}

void register_daemon_handler(HalynRuntime& self, std::string method, py::object handler) {
  auto held = std::make_shared<PyRef>(handler);
  auto drained = start_drain<ForwardedRequest>(
      "halyn-daemon-handler-" + method, [held](ForwardedRequest request) { answer_request(*held, std::move(request)); });
  bridge::serve_daemon_method(*self.client, std::move(method), drained.sink);
  self.add_drain(std::move(drained.thread));
}

void register_daemon_notification_handler(HalynRuntime& self, std::string method, py::object handler) {
  auto held = std::make_shared<PyRef>(handler);
  auto drained = start_drain<Json>("halyn-daemon-notification-" + method,
                                   [held](const Json& params) { notify_handler(*held, params); });
  bridge::serve_daemon_notification(*self.client, std::move(method), drained.sink);
  self.add_drain(std::move(drained.thread));
}

}  // namespace

void bind_daemon_call_methods(RuntimeClass& cls) {
  def_method(cls, kDaemonCall,
             "Send the daemon method `method` with the params given as JSON text and "
             "return its result as compact JSON text. Raises ValueError for params that "
             "are not JSON (nothing is sent), DaemonRpcError (attributes code, message "
             "and, when the daemon sent it, data) for an error answered by the daemon, "
             "and RuntimeError for any other failure.",
             generic_call("daemon_call", bridge::daemon_call));
  def_method(cls, kDaemonCallHostManagement,
             "daemon_call for the host-management methods: the request travels on a "
             "short-lived connection authenticated with the host-management token. "
             "Methods outside the host-management list are refused before the token is "
             "read.",
             generic_call("daemon_call_host_management", bridge::daemon_call_host_management));
  def_method(cls, kRegisterDaemonHandler,
             "Serve daemon-to-client requests for `method` with `handler(params_json) "
             "-> str`, which must return JSON text; it runs on a thread of its own, one "
             "request at a time. An exception, a non-str result or text that is not "
             "JSON is answered to the daemon as an error. Replaces any earlier handler "
             "of the method on this runtime, built-in ones included.",
             register_daemon_handler);
  def_method(cls, kRegisterDaemonNotificationHandler,
             "Call `handler(params_json)` for every daemon notification `method`, on a "
             "thread of its own; its result is ignored and its exceptions are logged. "
             "Replaces any earlier handler of the method on this runtime.",
             register_daemon_notification_handler);
}

}  // namespace halyn_ffi_python
