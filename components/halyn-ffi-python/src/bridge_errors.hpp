// Texts of the HalynRuntime surface and of the bridges through which the
// daemon and the engines call Python back: failures raised in Python, failures
// answered to the daemon, and the log events of the drain threads.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "halyn/core/error.hpp"
#include "halyn/daemon_client/error.hpp"

namespace halyn_ffi_python {

enum class BridgeErrc {
  // agent.chat, answered to the daemon.
  no_chat_handler,
  chat_drain_stopped,
  // agent.chat.event sent when the chat handler raised.
  chat_handler_failure_report,
  // Python-served daemon requests, answered to the daemon.
  daemon_handler_raised,
  daemon_handler_not_str,
  daemon_handler_invalid_json,
  daemon_handler_drain_stopped,
  daemon_handler_reply_dropped,
  // tools.execute, answered to the daemon.
  tool_drain_ended,
  tool_drain_dropped_reply,
  tool_handler_unregistered,
  tool_callback_not_str,
  // Agent runner.
  no_agent_runner,
  python_agent_error,
  invalid_agent_output,
  // Refusals raised as RuntimeError.
  voice_turn_not_exposed,
  open_session_not_exposed,
  close_session_not_exposed,
  session_policy_not_exposed,
  no_tool_handler,
  // Malformed JSON arguments, raised as ValueError.
  invalid_proposal_json,
  invalid_scope_json,
  invalid_policy_value_json,
  invalid_initial_state_json,
  invalid_messaging_channel_json,
  // Log events of the drain threads (warning level unless said otherwise).
  voice_event_handler_raised,
  tool_cancel_handler_raised,
  chat_handler_raised,
  daemon_notification_handler_raised,
  chat_failure_report_failed,
  drain_spawn_failed,  // error level
  // Raised to engines that call Python once the interpreter finalizes.
  interpreter_finalizing,
};

constexpr std::string_view error_format(BridgeErrc e) {
  switch (e) {
    case BridgeErrc::no_chat_handler: return "no agent.chat handler registered on this agent";
    case BridgeErrc::chat_drain_stopped: return "agent chat drain stopped";
    case BridgeErrc::chat_handler_failure_report: return "agent chat handler raised: {}";
    case BridgeErrc::daemon_handler_raised: return "Python daemon handler raised: {}";
    case BridgeErrc::daemon_handler_not_str: return "Python daemon handler must return str: {}";
    case BridgeErrc::daemon_handler_invalid_json: return "Python daemon handler returned invalid JSON: {}";
    case BridgeErrc::daemon_handler_drain_stopped: return "Python daemon handler drain stopped";
    case BridgeErrc::daemon_handler_reply_dropped: return "Python daemon handler response channel closed";
    case BridgeErrc::tool_drain_ended: return "tool handler drain task ended before request could be queued";
    case BridgeErrc::tool_drain_dropped_reply:
      return "tool handler drain task dropped the response channel before answering";
    case BridgeErrc::tool_handler_unregistered:
      return "tool handler was unregistered before the request could be dispatched";
    case BridgeErrc::tool_callback_not_str: return "Python tool callback must return str, got: {}";
    case BridgeErrc::no_agent_runner: return "no agent runner: pass agent_fn or call register_agent_runner() first";
    case BridgeErrc::python_agent_error: return "Python agent error: {}";
    case BridgeErrc::invalid_agent_output: return "invalid AgentOutput JSON: {}";
    case BridgeErrc::voice_turn_not_exposed:
      return "dispatch_voice_turn is not exposed in the FFI bindings — connect to the daemon's WebSocket "
             "(ws://127.0.0.1:9100/ by default) for the voice-turn flow.";
    case BridgeErrc::open_session_not_exposed:
      return "open_session is not exposed in the FFI bindings — use the daemon's session.open WS JSON-RPC method "
             "directly.";
    case BridgeErrc::close_session_not_exposed:
      return "close_session is not exposed in the FFI bindings — use the daemon's session.close WS JSON-RPC method "
             "directly.";
    case BridgeErrc::session_policy_not_exposed:
      return "register_policy(session_id=...) is not exposed in the FFI bindings — open a session directly via the "
             "daemon's session.open WS JSON-RPC method and register policies against that surface.";
    case BridgeErrc::no_tool_handler:
      return "no tool handler registered — call `register_tool_handler` before `submit_proposal`. Proposals "
             "carrying host-tool actions cannot be executed without one.";
    case BridgeErrc::invalid_proposal_json: return "invalid proposal JSON: {}";
    case BridgeErrc::invalid_scope_json: return "invalid scope JSON: {}";
    case BridgeErrc::invalid_policy_value_json: return "invalid policy value JSON: {}";
    case BridgeErrc::invalid_initial_state_json: return "invalid initial state JSON: {}";
    case BridgeErrc::invalid_messaging_channel_json: return "invalid messaging channel JSON: {}";
    case BridgeErrc::voice_event_handler_raised: return "voice.event Python handler raised: {}";
    case BridgeErrc::tool_cancel_handler_raised: return "tools.cancel Python handler raised: {}";
    case BridgeErrc::chat_handler_raised: return "agent.chat Python handler raised: {}";
    case BridgeErrc::daemon_notification_handler_raised: return "daemon notification Python handler raised: {}";
    case BridgeErrc::chat_failure_report_failed:
      return "failed to report agent.chat handler failure to the daemon: {}";
    case BridgeErrc::drain_spawn_failed: return "failed to spawn {} drain thread: {}";
    case BridgeErrc::interpreter_finalizing: return "the Python interpreter is finalizing: no Python code can run";
  }
  return "";
}

// The text of `kind` filled with `args`.
template <class... Args>
std::string bridge_text(BridgeErrc kind, Args&&... args) {
  return halyn_core::make_error(kind, std::forward<Args>(args)...).message;
}

using BridgeError = halyn_core::Error<BridgeErrc>;

// A daemon-to-client request that the bridge could not serve: a failure the
// daemon may retry, with the bridge's text.
inline halyn_daemon_client::ServerRequestError wrap_error(std::type_identity<halyn_daemon_client::ServerRequestErrc>,
                                                          const BridgeError& e) {
  return halyn_core::make_error(halyn_daemon_client::ServerRequestErrc::failed, e.message);
}

}  // namespace halyn_ffi_python
