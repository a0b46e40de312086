// The chat and voice-event callbacks: their slots' registration functions,
// the daemon handlers and drain threads that call them, chat_event and the
// voice-turn methods.
#include "callbacks.hpp"

#include <pybind11/pybind11.h>

#include <exception>
#include <optional>
#include <string>

#include "bindings.hpp"
#include "bridge_errors.hpp"
#include "docs.hpp"
#include "drain.hpp"
#include "entry.hpp"
#include "halyn/core/log.hpp"
#include "halyn/daemon_client/client_requests.hpp"
#include "handler_slots.hpp"
#include "log_target.hpp"
#include "method_frame.hpp"
#include "python_calls.hpp"
#include "runtime_class.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

using halyn_daemon_client::DaemonClient;
using halyn_daemon_client::Json;
using halyn_daemon_client::VoiceEvent;
namespace log = halyn_core::log;

void handle_voice_event(const VoiceEvent& event) {
  auto handler = voice_event_handler_slot().current();
  if (!handler) return;
  auto outcome = call_with_texts(*handler, event.session_id, event.event_json);
  if (!outcome) {
    log::warn(LOG_TARGET, bridge_text(BridgeErrc::voice_event_handler_raised, render_exception(outcome.error())));
  }
}

// Runs the chat handler on `params_json`; the rendered exception when it raised.
std::optional<std::string> run_chat_handler(const std::string& params_json) {
  auto handler = chat_handler_slot().current();
  if (!handler) return std::nullopt;
  auto outcome = call_with_texts(*handler, params_json);
  if (outcome) return std::nullopt;
  std::string error = render_exception(outcome.error());
  log::warn(LOG_TARGET, bridge_text(BridgeErrc::chat_handler_raised, error));
  return error;
}

// Tells the daemon that the turn of `session_id` failed. Runs on the chat
// drain thread, which may block on the runtime (without the interpreter lock).
void report_chat_failure(DaemonClient& client, std::string session_id, const std::string& error) {
  py::gil_scoped_release released;
  auto params = halyn_daemon_client::chat_event_params(
      std::move(session_id), "error", bridge_text(BridgeErrc::chat_handler_failure_report, error));
  auto entered = halyn_core::try_block_on(client.notify("agent.chat.event", std::move(params)));
  if (!entered) {
    log::warn(LOG_TARGET, bridge_text(BridgeErrc::chat_failure_report_failed, entered.error().message));
  } else if (!*entered) {
    log::warn(LOG_TARGET, bridge_text(BridgeErrc::chat_failure_report_failed, entered->error().message));
  }
}

boost::asio::awaitable<halyn_core::Result<Json, halyn_daemon_client::ServerRequestError>> accept_chat(
    halyn_core::Sender<std::string> queue, Json params) {
  if (!chat_handler_slot().filled()) co_return halyn_core::fail(BridgeErrc::no_chat_handler);
  // A turn that cannot be queued would never run: refuse it rather than
  // accept it.
  if (!queue.send(halyn_core::json::write(params))) co_return halyn_core::fail(BridgeErrc::chat_drain_stopped);
  co_return Json{{"accepted", true}};
}

// Module functions.

void register_agent_runner(py::object agent_fn) { agent_runner_slot().store(agent_fn); }
void register_chat_handler(py::object handler) { chat_handler_slot().store(handler); }
void unregister_chat_handler() { chat_handler_slot().clear(); }
void register_voice_event_handler(py::object handler) { voice_event_handler_slot().store(handler); }

// Methods.

const MethodSignature CHAT_EVENT{"HalynRuntime.chat_event", {"session_id", "kind", "delta"}, 2};
const MethodSignature DISPATCH_VOICE_TURN{"HalynRuntime.dispatch_voice_turn", {"_request_json"}, 1};

void chat_event(HalynRuntime& self, const py::args& args, const py::kwargs& kwargs) {
  auto bound = bind_arguments(CHAT_EVENT, args, kwargs);
  auto params = halyn_daemon_client::chat_event_params(text_argument(bound[0], "session_id"),
                                                       text_argument(bound[1], "kind"),
                                                       optional_text_argument(bound[2], "delta"));
  auto client = self.client;
  value_or_raise(run_async(client->notify("agent.chat.event", std::move(params))));
}

void dispatch_voice_turn(HalynRuntime&, const py::args& args, const py::kwargs& kwargs) {
  auto bound = bind_arguments(DISPATCH_VOICE_TURN, args, kwargs);
  text_argument(bound[0], "_request_json");
  raise_python(PyExc_RuntimeError, bridge_text(BridgeErrc::voice_turn_not_exposed));
}

void do_nothing(HalynRuntime&) {}

}  // namespace

DrainThread start_voice_event_drain(DaemonClient& client) {
  auto [queue, receiver] = halyn_core::make_channel<VoiceEvent>();
  client.register_notification_handler("voice.event", [queue](const Json& params) {
    queue.send(halyn_daemon_client::voice_event_from_params(params));
  });
  return DrainThread("halyn-voice-event", std::move(receiver), handle_voice_event);
}

halyn_daemon_client::RequestHandler chat_request_handler(halyn_core::Sender<std::string> queue) {
  return [queue](Json params) { return accept_chat(queue, std::move(params)); };
}

DrainThread start_agent_chat_drain(const std::shared_ptr<DaemonClient>& client) {
  auto [queue, receiver] = halyn_core::make_channel<std::string>();
  client->register_handler("agent.chat", chat_request_handler(queue));
  // Weak: the client's handler table holds this drain's queue, and the client
  // must end with its runtime.
  std::weak_ptr<DaemonClient> weak_client = client;
  return DrainThread("halyn-agent-chat", std::move(receiver), [weak_client](const std::string& params_json) {
    auto session_id = halyn_daemon_client::chat_session_id(params_json);
    auto error = run_chat_handler(params_json);
    if (!error || !session_id) return;
    if (auto client = weak_client.lock()) report_chat_failure(*client, std::move(*session_id), *error);
  });
}

void bind_agent_runner_function(py::module_& m) {
  m.def("register_agent_runner", &register_agent_runner, py::arg("agent_fn"), doc("register_agent_runner"));
}

void bind_voice_event_function(py::module_& m) {
  m.def("register_voice_event_handler", &register_voice_event_handler, py::arg("handler"),
        doc("register_voice_event_handler"));
}

void bind_chat_handler_functions(py::module_& m) {
  m.def("register_chat_handler", &register_chat_handler, py::arg("handler"), doc("register_chat_handler"));
  m.def("unregister_chat_handler", &unregister_chat_handler, doc("unregister_chat_handler"));
}

void bind_callback_methods(RuntimeClass& cls) {
  cls.def("chat_event", &chat_event, doc("HalynRuntime.chat_event"));
  cls.def("dispatch_voice_turn", &dispatch_voice_turn, doc("HalynRuntime.dispatch_voice_turn"));
  cls.def("cancel_voice_turn", &do_nothing, doc("HalynRuntime.cancel_voice_turn"));
  cls.def("prewarm_voice_turn", &do_nothing, doc("HalynRuntime.prewarm_voice_turn"));
}

}  // namespace halyn_ffi_python
