// The generic daemon calls, and the daemon requests and notifications served
// by Python callables of the caller's choosing.
#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "bridge_errors.hpp"
#include "docs.hpp"
#include "drain.hpp"
#include "entry.hpp"
#include "daemon_errors.hpp"
#include "halyn/core/channel.hpp"
#include "halyn/core/log.hpp"
#include "halyn/daemon_client/runtime_calls.hpp"
#include "log_target.hpp"
#include "method_frame.hpp"
#include "python_calls.hpp"
#include "runtime_class.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

using halyn_daemon_client::DaemonClient;
using halyn_daemon_client::Json;
using halyn_daemon_client::ServerRequestError;
namespace json = halyn_core::json;

// A request for a Python-served method and the slot its answer goes to.
struct PythonRequest {
  std::string params_json;
  halyn_core::Sender<halyn_core::Result<Json, ServerRequestError>> reply;
};

const MethodSignature DAEMON_CALL{"HalynRuntime.daemon_call", {"method", "params_json"}, 2};
const MethodSignature DAEMON_CALL_HOST_MANAGEMENT{"HalynRuntime.daemon_call_host_management",
                                                  {"method", "params_json"}, 2};
const MethodSignature REGISTER_DAEMON_HANDLER{"HalynRuntime.register_daemon_handler", {"method", "handler"}, 2};
const MethodSignature REGISTER_DAEMON_NOTIFICATION_HANDLER{"HalynRuntime.register_daemon_notification_handler",
                                                           {"method", "handler"}, 2};

// Runs the shared body of a generic call with the interpreter lock released.
template <class Body>
py::str generic_call(const MethodSignature& signature, HalynRuntime& self, const py::args& args,
                     const py::kwargs& kwargs, Body body) {
  auto bound = bind_arguments(signature, args, kwargs);
  std::string method = text_argument(bound[0], "method");
  std::string params_json = text_argument(bound[1], "params_json");
  auto client = self.client;
  halyn_daemon_client::CallResult<std::string> result;
  {
    py::gil_scoped_release released;
    result = body(client, std::move(method), params_json);
  }
  release_pending_references();
  if (!result) raise_call_failure(result.error());
  return to_py_str(*result);
}

py::str daemon_call(HalynRuntime& self, const py::args& args, const py::kwargs& kwargs) {
  return generic_call(DAEMON_CALL, self, args, kwargs, halyn_daemon_client::daemon_call);
}

py::str daemon_call_host_management(HalynRuntime& self, const py::args& args, const py::kwargs& kwargs) {
  return generic_call(DAEMON_CALL_HOST_MANAGEMENT, self, args, kwargs,
                      halyn_daemon_client::daemon_call_host_management);
}

// Served on the runtime for each daemon request of a Python-served method.
boost::asio::awaitable<halyn_core::Result<Json, ServerRequestError>> forward_request(
    halyn_core::Sender<PythonRequest> queue, Json params) {
  auto [reply, answer] = halyn_core::make_channel<halyn_core::Result<Json, ServerRequestError>>();
  if (!queue.send(PythonRequest{json::write(params), std::move(reply)})) {
    co_return halyn_core::fail(BridgeErrc::daemon_handler_drain_stopped);
  }
  auto outcome = co_await answer.receive();
  if (!outcome) co_return halyn_core::fail(BridgeErrc::daemon_handler_reply_dropped);
  co_return std::move(*outcome);
}

// The text `handler` answers for one request, or the failure to answer.
halyn_core::Result<std::string, BridgeError> ask_handler(const PyRef& handler, const std::string& params_json) {
  auto outcome = call_with_texts(handler.get(), params_json);
  if (!outcome) return halyn_core::fail(BridgeErrc::daemon_handler_raised, render_exception(outcome.error()));
  auto text = str_result(*outcome);
  if (!text) return halyn_core::fail(BridgeErrc::daemon_handler_not_str, text.error());
  return std::move(*text);
}

// The reply to one request: the handler's text read as JSON.
halyn_core::Result<Json, ServerRequestError> reply_of(const PyRef& handler, const std::string& params_json) {
  HALYN_ASSIGN_OR_RETURN(std::string text, ask_handler(handler, params_json));
  auto value = json::parse(text);
  if (!value) return halyn_core::fail(BridgeErrc::daemon_handler_invalid_json, value.error().message);
  return std::move(*value);
}

void answer_request(const PyRef& handler, PythonRequest request) {
  auto reply = reply_of(handler, request.params_json);
  // A request the daemon abandoned has no one waiting: the reply is dropped.
  request.reply.send(std::move(reply));
}

void notify_handler(const PyRef& handler, const std::string& params_json) {
  auto outcome = call_with_texts(handler.get(), params_json);
  if (!outcome) {
    halyn_core::log::warn(LOG_TARGET, bridge_text(BridgeErrc::daemon_notification_handler_raised,
                                                  render_exception(outcome.error())));
  }
}

void register_daemon_handler(HalynRuntime& self, const py::args& args, const py::kwargs& kwargs) {
  auto bound = bind_arguments(REGISTER_DAEMON_HANDLER, args, kwargs);
  std::string method = text_argument(bound[0], "method");
  auto handler = std::make_shared<PyRef>(bound[1]);
  auto [queue, receiver] = halyn_core::make_channel<PythonRequest>();
  self.client->register_handler(method, [queue](Json params) { return forward_request(queue, std::move(params)); });
  self.add_drain(DrainThread("halyn-daemon-handler-" + method, std::move(receiver),
                             [handler](PythonRequest request) { answer_request(*handler, std::move(request)); }));
}

void register_daemon_notification_handler(HalynRuntime& self, const py::args& args, const py::kwargs& kwargs) {
  auto bound = bind_arguments(REGISTER_DAEMON_NOTIFICATION_HANDLER, args, kwargs);
  std::string method = text_argument(bound[0], "method");
  auto handler = std::make_shared<PyRef>(bound[1]);
  auto [queue, receiver] = halyn_core::make_channel<std::string>();
  self.client->register_notification_handler(method,
                                             [queue](const Json& params) { queue.send(json::write(params)); });
  self.add_drain(DrainThread("halyn-daemon-notification-" + method, std::move(receiver),
                             [handler](const std::string& params_json) { notify_handler(*handler, params_json); }));
}

}  // namespace

void bind_daemon_call_methods(RuntimeClass& cls) {
  cls.def("daemon_call", &daemon_call, doc("HalynRuntime.daemon_call"));
  cls.def("daemon_call_host_management", &daemon_call_host_management, doc("HalynRuntime.daemon_call_host_management"));
  cls.def("register_daemon_handler", &register_daemon_handler, doc("HalynRuntime.register_daemon_handler"));
  cls.def("register_daemon_notification_handler", &register_daemon_notification_handler,
          doc("HalynRuntime.register_daemon_notification_handler"));
}

}  // namespace halyn_ffi_python
