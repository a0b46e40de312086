// The chat and voice-event callbacks: their slots' registration functions,
// the drain threads that call them, chat_event and the voice-turn methods.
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
#include "machinery/python_calls.hpp"
#include "machinery/sinks.hpp"
#include "runtime_class.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

namespace bridge = halyn_ffi_common;
namespace json = halyn_core::json;
using halyn_daemon_client::DaemonClient;
using halyn_daemon_client::VoiceEvent;
using Json = halyn_ffi_common::Json;
namespace log = halyn_core::log;

void handle_voice_event(const VoiceEvent& event) {
  auto handler = voice_event_handler_slot().current();
  if (!handler) return;
  // An event the daemon left out reaches Python as "".
  auto outcome = call_with_texts(*handler, event.session_id, event.event ? json::write(*event.event) : std::string());
  if (!outcome) {
    log::warn(kLogTarget, halyn_core::make_error(bridge::CallbackErrc::voice_event_handler_raised, render_exception(outcome.error())).message);
  }
}

// Runs the chat handler on `params`; the rendered exception when it raised.
std::optional<std::string> run_chat_handler(const Json& params) {
  auto handler = chat_handler_slot().current();
  if (!handler) return std::nullopt;
  auto outcome = call_with_texts(*handler, json::write(params));
  if (outcome) return std::nullopt;
  std::string error = render_exception(outcome.error());
  log::warn(kLogTarget, halyn_core::make_error(bridge::CallbackErrc::chat_handler_raised, error).message);
  return error;
}

// Module functions.

const auto kRegisterAgentRunner = function(lock_held, "register_agent_runner", arg<py::object>("agent_fn"));
const auto kRegisterVoiceEventHandler = function(lock_held, "register_voice_event_handler", arg<py::object>("handler"));
const auto kRegisterChatHandler = function(lock_held, "register_chat_handler", arg<py::object>("handler"));
const auto kUnregisterChatHandler = function(lock_held, "unregister_chat_handler");

// Methods.

const auto kChatEvent =
    method("HalynRuntime.chat_event", arg<std::string>("session_id"), arg<std::string>("kind"), opt<std::string>("delta"));
const auto kDispatchVoiceTurn = method("HalynRuntime.dispatch_voice_turn", arg<std::string>("_request_json"));
const auto kCancelVoiceTurn = method("HalynRuntime.cancel_voice_turn");
const auto kPrewarmVoiceTurn = method("HalynRuntime.prewarm_voice_turn");

void do_nothing(HalynRuntime&) {}

}  // namespace

DrainThread start_voice_event_drain(DaemonClient& client) {
  auto drained = start_drain<VoiceEvent>("halyn-voice-event", handle_voice_event);
  bridge::serve_voice_events(client, drained.sink);
  return std::move(drained.thread);
}

DrainThread start_agent_chat_drain(const std::shared_ptr<DaemonClient>& client) {
  // Weak: the client's handler table holds this drain's queue, and the client
  // must end with its runtime.
  std::weak_ptr<DaemonClient> weak_client = client;
  auto handle = [weak_client](const Json& params) {
    auto error = run_chat_handler(params);
    if (!error) return;
    try {
      run_async(bridge::report_chat_failure(weak_client, params, std::move(*error)));
    } catch (py::error_already_set&) {
      // The runtime refused: there is no one to tell.
      PyErr_Clear();
    }
  };
  auto drained = start_drain<Json, SlotSink>("halyn-agent-chat", std::move(handle), chat_handler_slot());
  bridge::serve_chat(*client, drained.sink);
  return std::move(drained.thread);
}

void bind_agent_runner_function(py::module_& m) {
  def_function(m, kRegisterAgentRunner,
               "Set the default agent function of in-process multi-agent runs, workflows "
               "and scheduled tasks: agent_fn(spec_json, task) -> str returning one "
               "AgentOutput JSON object. An agent_fn passed to a run takes precedence.",
               [](py::object agent_fn) { agent_runner_slot().store(agent_fn); });
}

void bind_voice_event_function(py::module_& m) {
  def_function(m, kRegisterVoiceEventHandler,
               "Call handler(session_id, event_json) for every voice.event the daemon "
               "sends to any runtime of this process.",
               [](py::object handler) { voice_event_handler_slot().store(handler); });
}

void bind_chat_handler_functions(py::module_& m) {
  def_function(m, kRegisterChatHandler,
               "Serve the daemon's agent.chat turns: handler(params_json) runs each turn "
               "and streams it back with HalynRuntime.chat_event. While no handler is "
               "registered, chat turns are refused.",
               [](py::object handler) { chat_handler_slot().store(handler); });
  def_function(m, kUnregisterChatHandler, "Stop serving agent.chat turns; later ones are refused.",
               [] { chat_handler_slot().clear(); });
}

void bind_callback_methods(RuntimeClass& cls) {
  def_method(cls, kChatEvent,
             "Stream one event of a chat turn to the daemon (notification "
             "agent.chat.event). A chat handler sends any number of \"token\" and "
             "\"tool_call\" events and ends the turn with \"done\" or \"error\".",
             [](HalynRuntime& self, std::string session_id, std::string kind, std::optional<std::string> delta) {
               call_bridge(bridge::chat_event(self.client, std::move(session_id), std::move(kind), std::move(delta)));
             });
  def_method(cls, kDispatchVoiceTurn,
             "Not available here: always raises RuntimeError. Voice turns go through "
             "the daemon's WebSocket.",
             [](HalynRuntime&, const std::string&) { bridge_value(bridge::dispatch_voice_turn()); });
  def_method(cls, kCancelVoiceTurn, "Does nothing; voice turns are handled by the daemon.", do_nothing);
  def_method(cls, kPrewarmVoiceTurn, "Does nothing; voice turns are handled by the daemon.", do_nothing);
}

}  // namespace halyn_ffi_python
