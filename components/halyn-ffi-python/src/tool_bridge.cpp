// The tool and tool-cancel handlers: their registration functions, the
// tools-execute queue and its drain thread, the tools.cancel drain, and the
// methods of detached tool invocations.
#include "tool_bridge.hpp"

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "bindings.hpp"
#include "bridge_errors.hpp"
#include "docs.hpp"
#include "drain.hpp"
#include "entry.hpp"
#include "errors.hpp"
#include "halyn/core/channel.hpp"
#include "halyn/core/log.hpp"
#include "halyn/daemon_client/client_requests.hpp"
#include "halyn/daemon_client/proxy_tools.hpp"
#include "handler_slots.hpp"
#include "log_target.hpp"
#include "method_frame.hpp"
#include "python_calls.hpp"
#include "tool_executor.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

using halyn_daemon_client::DaemonClient;
using halyn_daemon_client::Json;
using halyn_daemon_client::ServerRequestErrc;
using halyn_daemon_client::ServerRequestError;
namespace json = halyn_core::json;
namespace proxy = halyn_daemon_client::proxy;

using ToolReply = halyn_core::Result<Json, ServerRequestError>;

struct ToolCallItem {
  std::string call_json;
  halyn_core::Sender<ToolReply> reply;
};

ServerRequestError plain_failure(std::string message) {
  return halyn_core::make_error(ServerRequestErrc::failed, message);
}

// The text the tool handler answers, or the failure to answer.
halyn_core::Result<std::string, ServerRequestError> ask_tool_handler(const std::string& call_json) {
  // The handler registered now, not when the request was queued.
  auto handler = tool_handler_slot().current();
  if (!handler) return std::unexpected(plain_failure(bridge_text(BridgeErrc::tool_handler_unregistered)));
  auto outcome = call_with_texts(*handler, call_json);
  if (!outcome) {
    auto failure = py_tool_failure(std::move(outcome.error()), "Python tool callback raised");
    return halyn_core::fail(failure.terminal ? ServerRequestErrc::terminal : ServerRequestErrc::failed, failure.message);
  }
  auto text = str_result(*outcome);
  if (!text) return std::unexpected(plain_failure(bridge_text(BridgeErrc::tool_callback_not_str, text.error())));
  return std::move(*text);
}

void answer_tool_call(ToolCallItem item) {
  auto text = ask_tool_handler(item.call_json);
  ToolReply reply;
  if (!text) {
    reply = std::unexpected(std::move(text.error()));
  } else if (auto value = json::parse(*text)) {
    reply = std::move(*value);
  } else {
    reply = std::unexpected(
        plain_failure(halyn_core::make_error(FfiErrc::invalid_tool_result_json, value.error().message).message));
  }
  item.reply.send(std::move(reply));
}

// The one tools-execute queue of the process and its drain, shared by every
// runtime's bridge: tool calls are answered one at a time, in arrival order,
// whichever connection they came on.
struct ToolCallDrain {
  halyn_core::Sender<ToolCallItem> queue;
  DrainThread thread;

  ToolCallDrain() : ToolCallDrain(halyn_core::make_channel<ToolCallItem>()) {}

 private:
  explicit ToolCallDrain(std::pair<halyn_core::Sender<ToolCallItem>, halyn_core::Receiver<ToolCallItem>> channel)
      : queue(std::move(channel.first)),
        thread("halyn-tools-execute", std::move(channel.second), answer_tool_call) {}
};

ToolCallDrain& tool_call_drain() {
  static ToolCallDrain drain;
  return drain;
}

boost::asio::awaitable<ToolReply> forward_tool_call(Json params) {
  const halyn_core::Sender<ToolCallItem>& queue = tool_call_drain().queue;
  auto [reply, answer] = halyn_core::make_channel<ToolReply>();
  std::string call_json =
      json::write(halyn_daemon_client::tool_handler_call(halyn_daemon_client::tool_execute_request(params)));
  if (!queue.send(ToolCallItem{std::move(call_json), std::move(reply)})) {
    co_return std::unexpected(plain_failure(bridge_text(BridgeErrc::tool_drain_ended)));
  }
  auto outcome = co_await answer.receive();
  if (!outcome) co_return std::unexpected(plain_failure(bridge_text(BridgeErrc::tool_drain_dropped_reply)));
  co_return std::move(*outcome);
}

void handle_tool_cancel(const std::string& request_id) {
  auto handler = tool_cancel_handler_slot().current();
  if (!handler) return;
  auto outcome = call_with_texts(*handler, request_id);
  if (!outcome) {
    halyn_core::log::warn(LOG_TARGET,
                          bridge_text(BridgeErrc::tool_cancel_handler_raised, render_exception(outcome.error())));
  }
}

// Module functions.

void register_tool_handler(py::object handler) {
  ensure_tool_call_drain();
  tool_handler_slot().store(handler);
}

void unregister_tool_handler() { tool_handler_slot().clear(); }
void register_tool_cancel_handler(py::object handler) { tool_cancel_handler_slot().store(handler); }
void unregister_tool_cancel_handler() { tool_cancel_handler_slot().clear(); }

// Methods.

const MethodSignature TOOL_POLL{"HalynRuntime.tool_poll", {"handle"}, 1};
const MethodSignature TOOL_CANCEL{"HalynRuntime.tool_cancel", {"handle"}, 1};

py::object tool_poll(HalynRuntime& self, const py::args& args, const py::kwargs& kwargs) {
  auto bound = bind_arguments(TOOL_POLL, args, kwargs);
  auto handle = text_argument(bound[0], "handle");
  auto polled = value_or_raise(run_async(proxy::tools_poll(self.client, std::move(handle))));
  if (!polled) return py::none();
  return to_py_str(*polled);
}

bool tool_cancel(HalynRuntime& self, const py::args& args, const py::kwargs& kwargs) {
  auto bound = bind_arguments(TOOL_CANCEL, args, kwargs);
  auto handle = text_argument(bound[0], "handle");
  return value_or_raise(run_async(proxy::tools_cancel(self.client, std::move(handle))));
}

}  // namespace

void ensure_tool_call_drain() { tool_call_drain(); }

void install_tool_bridge(HalynRuntime& runtime) {
  if (runtime.tool_bridge_installed.exchange(true)) return;
  ensure_tool_call_drain();
  runtime.client->register_handler("tools.execute", [](Json params) { return forward_tool_call(std::move(params)); });
}

DrainThread start_tool_cancel_drain(DaemonClient& client) {
  auto [queue, receiver] = halyn_core::make_channel<std::string>();
  client.register_notification_handler("tools.cancel", [queue](const Json& params) {
    if (auto request_id = halyn_daemon_client::cancelled_request_id(params)) queue.send(std::move(*request_id));
  });
  return DrainThread("halyn-tools-cancel", std::move(receiver), handle_tool_cancel);
}

void bind_tool_handler_functions(py::module_& m) {
  m.def("register_tool_handler", &register_tool_handler, py::arg("handler"), doc("register_tool_handler"));
  m.def("unregister_tool_handler", &unregister_tool_handler, doc("unregister_tool_handler"));
  m.def("register_tool_cancel_handler", &register_tool_cancel_handler, py::arg("handler"),
        doc("register_tool_cancel_handler"));
  m.def("unregister_tool_cancel_handler", &unregister_tool_cancel_handler, doc("unregister_tool_cancel_handler"));
}

void bind_tool_bridge_methods(RuntimeClass& cls) {
  cls.def("tool_poll", &tool_poll, doc("HalynRuntime.tool_poll"));
  cls.def("tool_cancel", &tool_cancel, doc("HalynRuntime.tool_cancel"));
}

}  // namespace halyn_ffi_python
