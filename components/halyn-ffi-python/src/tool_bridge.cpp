// The tool and tool-cancel handlers: their registration functions, the
// tools-execute queue and its drain thread, the tools.cancel drain, and the
// methods of detached tool invocations.
#include "tool_bridge.hpp"

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "bindings.hpp"
#include "halyn/core/log.hpp"
#include "halyn/ffi_common/runtime_methods.hpp"
#include "machinery/docs.hpp"
#include "machinery/entry.hpp"
#include "machinery/errors.hpp"
#include "machinery/handler_slots.hpp"
#include "machinery/log_target.hpp"
#include "machinery/py_tool_executor.hpp"
#include "machinery/python_calls.hpp"
#include "machinery/sinks.hpp"
#include "runtime_class.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

namespace bridge = halyn_ffi_common;
namespace json = halyn_core::json;
using halyn_daemon_client::DaemonClient;
using halyn_daemon_client::ServerRequestErrc;
using halyn_daemon_client::ServerRequestError;
using bridge::ForwardedRequest;

ServerRequestError plain_failure(std::string message) {
  return halyn_core::make_error(ServerRequestErrc::failed, message);
}

// The text the tool handler answers, or the failure to answer.
halyn_core::Result<std::string, ServerRequestError> ask_tool_handler(const std::string& call_json) {
  // The handler registered now, not when the request was queued.
  auto handler = tool_handler_slot().current();
  if (!handler) return std::unexpected(plain_failure(ffi_text(FfiErrc::tool_handler_unregistered)));
  auto outcome = call_with_texts(*handler, call_json);
  if (!outcome) {
    auto failure = py_tool_failure(std::move(outcome.error()), "Python tool callback raised");
    return halyn_core::fail(failure.terminal ? ServerRequestErrc::terminal : ServerRequestErrc::failed, failure.message);
  }
  auto text = str_result(*outcome);
  if (!text) return std::unexpected(plain_failure(ffi_text(FfiErrc::tool_callback_not_str, text.error())));
  return std::move(*text);
}

void answer_tool_call(ForwardedRequest request) {
  auto text = ask_tool_handler(json::write(request.params));
  bridge::RequestReply reply;
  if (!text) {
    reply = std::unexpected(std::move(text.error()));
  } else if (auto value = halyn_engine::ToolOutput::text(std::move(*text)).read()) {
    reply = std::move(*value);
  } else {
    reply = std::unexpected(plain_failure(std::move(value.error().message)));
  }
  // A request the daemon abandoned has no one waiting: the reply is dropped.
  request.reply.send(std::move(reply));
}

// The one tools-execute queue of the process and its drain, shared by every
// runtime's bridge: tool calls are answered one at a time, in arrival order,
// whichever connection they came on. Process-wide: it lives until the
// process ends.
Drained<SlotSink<ForwardedRequest>>& tool_call_drain() {
  static Drained<SlotSink<ForwardedRequest>> drain =
      start_drain<ForwardedRequest, SlotSink>("halyn-tools-execute", answer_tool_call, tool_handler_slot());
  return drain;
}

void handle_tool_cancel(const std::string& request_id) {
  auto handler = tool_cancel_handler_slot().current();
  if (!handler) return;
  auto outcome = call_with_texts(*handler, request_id);
  if (!outcome) {
    halyn_core::log::warn(kLogTarget, halyn_core::make_error(bridge::CallbackErrc::tool_cancel_handler_raised,
                                                             render_exception(outcome.error()))
                                          .message);
  }
}

// Module functions.

const auto kRegisterToolHandler = function(lock_held, "register_tool_handler", arg<py::object>("handler"));
const auto kUnregisterToolHandler = function(lock_held, "unregister_tool_handler");
const auto kRegisterToolCancelHandler = function(lock_held, "register_tool_cancel_handler", arg<py::object>("handler"));
const auto kUnregisterToolCancelHandler = function(lock_held, "unregister_tool_cancel_handler");

// Methods.

const auto kToolPoll = method("HalynRuntime.tool_poll", arg<std::string>("handle"));
const auto kToolCancel = method("HalynRuntime.tool_cancel", arg<std::string>("handle"));

py::object tool_poll(HalynRuntime& self, std::string handle) {
  auto polled = call_bridge(bridge::tool_poll(self.client, std::move(handle)));
  if (!polled) return py::none();
  return json_result(*polled);
}

bool tool_cancel(HalynRuntime& self, std::string handle) {
  return call_bridge(bridge::tool_cancel(self.client, std::move(handle)));
}

}  // namespace

void ensure_tool_call_drain() { tool_call_drain(); }

std::shared_ptr<bridge::HandlerSink<ForwardedRequest>> tool_call_sink() {
  // The drain starts with the first request, not with the first runtime.
  class LazySink final : public bridge::HandlerSink<ForwardedRequest> {
   public:
    bool put(ForwardedRequest request) override { return tool_call_drain().sink->put(std::move(request)); }
    bool has_handler() const override { return tool_handler_slot().filled(); }
  };
  static auto sink = std::make_shared<LazySink>();
  return sink;
}

DrainThread start_tool_cancel_drain(DaemonClient& client) {
  auto drained = start_drain<std::string>("halyn-tools-cancel", handle_tool_cancel);
  bridge::serve_tool_cancels(client, drained.sink);
  return std::move(drained.thread);
}

void bind_tool_handler_functions(py::module_& m) {
  def_function(m, kRegisterToolHandler,
               "Set the tool handler of daemon-run proposals: handler(call_json) -> str "
               "receives {action_id, attempt, params, request_id, session_id, "
               "timeout_ms, tool} and returns the tool's result as JSON text. An "
               "exception fails the tool call and the daemon rejects the proposal; "
               "TerminalToolError also halts the daemon session after rollback.\n\n"
               "The handler is process-wide: one handler serves every HalynRuntime of the "
               "process, including proposals already running (each request uses the "
               "handler registered when it is dispatched).",
               [](py::object handler) {
                 ensure_tool_call_drain();
                 tool_handler_slot().store(handler);
               });
  def_function(m, kUnregisterToolHandler,
               "Remove the process-wide tool handler; tool requests still queued then fail.",
               [] { tool_handler_slot().clear(); });
  def_function(m, kRegisterToolCancelHandler,
               "Call handler(request_id) when the daemon reaps a tool callback that "
               "exceeded its budget, so that the work started under that id can stop. "
               "Process-wide; the result is ignored.",
               [](py::object handler) { tool_cancel_handler_slot().store(handler); });
  def_function(m, kUnregisterToolCancelHandler, "Remove the process-wide tool-cancel handler.",
               [] { tool_cancel_handler_slot().clear(); });
}

void bind_tool_bridge_methods(RuntimeClass& cls) {
  def_method(cls, kToolPoll,
             "Poll a detached (streaming or long-running) tool invocation: its status, "
             "chunks and, once finished, result or error as JSON text; None for a "
             "handle the daemon does not know or has fully handed out.",
             tool_poll);
  def_method(cls, kToolCancel,
             "Cancel a detached tool invocation. True when the daemon knew the handle "
             "(the invocation is sealed cancelled unless it had already finished), "
             "False otherwise.",
             tool_cancel);
}

}  // namespace halyn_ffi_python
