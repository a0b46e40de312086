// The one failure of a bridge body, and the texts of the bridge layer.
//
// Every Python-visible method and function has its body here, in C++ that
// knows nothing of Python. A body fails with a `BridgeError`, whose kind is
// the exception the binding raises, one kind per exception: `value_error`
// (ValueError), `type_error` (TypeError), `runtime_error` (RuntimeError),
// `daemon_rpc_error` (DaemonRpcError, with the daemon's code, message and
// data in `rpc`), `terminal_tool_error` (TerminalToolError) and `panic` (the
// module's panic exception: a caller bug such as re-entering the runtime).
//
// What a body says is a constant of `CallErrc`, next to the kind each text is
// raised as (`bridge_kind`); errors of lower components are converted once,
// by the `wrap_error` overloads below, so `HALYN_TRY` in a body converts on
// the way out.
#pragma once

#include <concepts>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "halyn/core/error.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/daemon_client/error.hpp"
#include "halyn/daemon_client/proxy_frame.hpp"
#include "halyn/daemon_client/scoped_consumer.hpp"
#include "halyn/ffi_common/json_io.hpp"
#include "halyn/ffi_common/policy_bridge_error.hpp"
#include "halyn/proto/call_error.hpp"

namespace halyn_ffi_common {

enum class BridgeErrc {
  value_error,
  type_error,
  runtime_error,
  daemon_rpc_error,
  terminal_tool_error,
  panic,
};

constexpr std::string_view error_format(BridgeErrc) { return "{}"; }

constexpr halyn_core::FailureClass failure_class(BridgeErrc e) {
  switch (e) {
    case BridgeErrc::value_error:
    case BridgeErrc::type_error: return halyn_core::FailureClass::invalid_input;
    case BridgeErrc::runtime_error:
    case BridgeErrc::daemon_rpc_error:
    case BridgeErrc::terminal_tool_error:
    case BridgeErrc::panic: return halyn_core::FailureClass::internal;
  }
  return halyn_core::FailureClass::internal;
}

// The texts of the bridge bodies.
enum class CallErrc {
  // Malformed arguments: nothing was sent.
  invalid_params_json,
  invalid_intent_json,
  invalid_tools_json,
  invalid_messages_json,
  invalid_images_json,
  invalid_proposal_json,
  invalid_scope_json,
  invalid_policy_value_json,
  invalid_initial_state_json,
  invalid_messaging_channel_json,
  // A time bound of the calendar and health methods (time_window.hpp).
  invalid_window_start,
  invalid_window_end,
  // The JSON arguments of the skill and self-heal methods.
  invalid_events_json,
  invalid_skills_json,
  invalid_selfheal_query_json,
  // The JSON arguments of the media, meeting and host-settings methods.
  invalid_generate_image_json,
  invalid_generate_video_json,
  invalid_meeting_start_json,
  invalid_assistant_identity_json,
  invalid_messaging_config_json,
  invalid_preferences_json,
  malformed_receipt_json,
  malformed_work_context_json,
  consumer_not_loopback,
  malformed_work_context,
  consumer_rejected,  // the receipt checks of ScopedConsumer
  client_shared,
  // The coding-agent methods: nothing was sent, or only the "coder.get"
  // pre-check.
  invalid_contract_json,
  invalid_node_json,
  invalid_builder_draft_json,
  unknown_delivery,
  steering_unavailable,
  checkout_unavailable,
  // Refusals of methods this module does not offer, or not yet.
  voice_turn_not_exposed,
  infer_stream_not_exposed,
  open_session_not_exposed,
  close_session_not_exposed,
  session_policy_not_exposed,
  no_tool_handler,
  no_agent_runner,
  // The call failed.
  invalid_tool_schema_json,
  invalid_request_json,
  invalid_model_schema_json,
  invalid_resource_policy_json,
  // A method table row's request text, named by the daemon method.
  invalid_method_request,
  invalid_method_params_json,
  invalid_builder_request,
  // The JSON texts of the memory, state and event methods.
  invalid_state_value_json,
  invalid_retention_policy_json,
  invalid_events_query_json,
  invalid_alert_thresholds_json,
  call_failed,  // the failed call's display text
  runtime_unavailable,
  // Called from a thread that already drives the runtime.
  reentry,
};

constexpr std::string_view error_format(CallErrc e) {
  switch (e) {
    case CallErrc::invalid_params_json: return "invalid params JSON for {}: {}";
    case CallErrc::invalid_intent_json: return "invalid IntentHint JSON: {}";
    case CallErrc::invalid_tools_json: return "invalid tools JSON: {}";
    case CallErrc::invalid_messages_json: return "invalid messages JSON: {}";
    case CallErrc::invalid_images_json: return "invalid images JSON: {}";
    case CallErrc::invalid_proposal_json: return "invalid proposal JSON: {}";
    case CallErrc::invalid_scope_json: return "invalid scope JSON: {}";
    case CallErrc::invalid_policy_value_json: return "invalid policy value JSON: {}";
    case CallErrc::invalid_initial_state_json: return "invalid initial state JSON: {}";
    case CallErrc::invalid_messaging_channel_json: return "invalid messaging channel JSON: {}";
    case CallErrc::invalid_window_start: return "parse start: {}";
    case CallErrc::invalid_window_end: return "parse end: {}";
    case CallErrc::invalid_events_json: return "invalid events JSON: {}";
    case CallErrc::invalid_skills_json: return "invalid skills JSON: {}";
    case CallErrc::invalid_selfheal_query_json: return "invalid selfheal.detections query JSON: {}";
    case CallErrc::invalid_generate_image_json: return "invalid GenerateImageRequest JSON: {}";
    case CallErrc::invalid_generate_video_json: return "invalid GenerateVideoRequest JSON: {}";
    case CallErrc::invalid_meeting_start_json: return "invalid meeting.start request JSON: {}";
    case CallErrc::invalid_assistant_identity_json: return "invalid assistant.identity.set JSON: {}";
    case CallErrc::invalid_messaging_config_json: return "invalid messaging.config.set JSON: {}";
    case CallErrc::invalid_preferences_json: return "invalid preferences JSON: {}";
    case CallErrc::malformed_receipt_json: return "malformed consumer receipt JSON";
    case CallErrc::malformed_work_context_json: return "malformed original work context JSON";
    case CallErrc::consumer_not_loopback: return "scoped consumers require a loopback daemon URL";
    case CallErrc::malformed_work_context: return "malformed expected original work context";
    case CallErrc::consumer_rejected: return "{}";
    case CallErrc::client_shared: return "client already shared during construction";
    case CallErrc::invalid_contract_json: return "invalid contract JSON: {}";
    case CallErrc::invalid_node_json: return "invalid node JSON: {}";
    case CallErrc::invalid_builder_draft_json: return "invalid builder_draft JSON: {}";
    case CallErrc::unknown_delivery: return "delivery must be checkout or branch";
    case CallErrc::steering_unavailable:
      return "This task or daemon does not support steering now. Wait for a running native task, or update the "
             "daemon.";
    case CallErrc::checkout_unavailable:
      return "checkout delivery is unavailable for this task; update the daemon or review the retained worktree";
    case CallErrc::voice_turn_not_exposed:
      return "dispatch_voice_turn is not exposed in the FFI bindings — connect to the daemon's WebSocket "
             "(ws://127.0.0.1:9100/ by default) for the voice-turn flow.";
    case CallErrc::infer_stream_not_exposed:
      return "infer_stream is not exposed in the FFI bindings — connect to the daemon's WebSocket "
             "(ws://127.0.0.1:9100/ by default) and use the infer_stream JSON-RPC method to receive streaming "
             "tokens. See docs/websocket-protocol.md.";
    case CallErrc::open_session_not_exposed:
      return "open_session is not exposed in the FFI bindings — use the daemon's session.open WS JSON-RPC method "
             "directly.";
    case CallErrc::close_session_not_exposed:
      return "close_session is not exposed in the FFI bindings — use the daemon's session.close WS JSON-RPC method "
             "directly.";
    case CallErrc::session_policy_not_exposed:
      return "register_policy(session_id=...) is not exposed in the FFI bindings — open a session directly via the "
             "daemon's session.open WS JSON-RPC method and register policies against that surface.";
    case CallErrc::no_tool_handler:
      return "no tool handler registered — call `register_tool_handler` before `submit_proposal`. Proposals "
             "carrying host-tool actions cannot be executed without one.";
    case CallErrc::no_agent_runner: return "no agent runner: pass agent_fn or call register_agent_runner() first";
    case CallErrc::invalid_tool_schema_json: return "invalid ToolSchema JSON: {}";
    case CallErrc::invalid_request_json: return "invalid GenerateRequest JSON: {}";
    case CallErrc::invalid_model_schema_json: return "invalid ModelSchema JSON: {}";
    case CallErrc::invalid_resource_policy_json: return "invalid resource policy JSON: {}";
    case CallErrc::invalid_method_request: return "invalid {} request: {}";
    case CallErrc::invalid_method_params_json: return "invalid {} params JSON: {}";
    case CallErrc::invalid_builder_request: return "invalid builder.build request JSON: {}";
    case CallErrc::invalid_state_value_json: return "invalid value JSON for state.set: {}";
    case CallErrc::invalid_retention_policy_json: return "invalid retention policy JSON: {}";
    case CallErrc::invalid_events_query_json: return "invalid events.query JSON: {}";
    case CallErrc::invalid_alert_thresholds_json: return "invalid metrics.alerts thresholds JSON: {}";
    case CallErrc::call_failed: return "{}";
    case CallErrc::runtime_unavailable: return "{}";
    case CallErrc::reentry: return "{}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(CallErrc e) {
  switch (e) {
    case CallErrc::consumer_rejected: return halyn_core::FailureClass::permission_denied;
    case CallErrc::client_shared: return halyn_core::FailureClass::conflict;
    // The session, or the daemon, cannot do it now.
    case CallErrc::steering_unavailable:
    case CallErrc::checkout_unavailable: return halyn_core::FailureClass::conflict;
    case CallErrc::invalid_contract_json:
    case CallErrc::invalid_node_json:
    case CallErrc::invalid_builder_draft_json:
    case CallErrc::unknown_delivery: return halyn_core::FailureClass::invalid_input;
    case CallErrc::call_failed:
    case CallErrc::reentry: return halyn_core::FailureClass::internal;
    case CallErrc::runtime_unavailable: return halyn_core::FailureClass::unavailable;
    case CallErrc::invalid_params_json:
    case CallErrc::invalid_intent_json:
    case CallErrc::invalid_tools_json:
    case CallErrc::invalid_messages_json:
    case CallErrc::invalid_images_json:
    case CallErrc::invalid_proposal_json:
    case CallErrc::invalid_scope_json:
    case CallErrc::invalid_policy_value_json:
    case CallErrc::invalid_initial_state_json:
    case CallErrc::invalid_messaging_channel_json:
    case CallErrc::invalid_window_start:
    case CallErrc::invalid_window_end:
    case CallErrc::invalid_events_json:
    case CallErrc::invalid_skills_json:
    case CallErrc::invalid_selfheal_query_json:
    case CallErrc::invalid_generate_image_json:
    case CallErrc::invalid_generate_video_json:
    case CallErrc::invalid_meeting_start_json:
    case CallErrc::invalid_assistant_identity_json:
    case CallErrc::invalid_messaging_config_json:
    case CallErrc::invalid_preferences_json:
    case CallErrc::malformed_receipt_json:
    case CallErrc::malformed_work_context_json:
    case CallErrc::consumer_not_loopback:
    case CallErrc::malformed_work_context:
    case CallErrc::voice_turn_not_exposed:
    case CallErrc::infer_stream_not_exposed:
    case CallErrc::open_session_not_exposed:
    case CallErrc::close_session_not_exposed:
    case CallErrc::session_policy_not_exposed:
    case CallErrc::no_tool_handler:
    case CallErrc::no_agent_runner:
    case CallErrc::invalid_tool_schema_json:
    case CallErrc::invalid_request_json:
    case CallErrc::invalid_model_schema_json:
    case CallErrc::invalid_resource_policy_json:
    case CallErrc::invalid_method_request:
    case CallErrc::invalid_method_params_json:
    case CallErrc::invalid_builder_request: return halyn_core::FailureClass::invalid_input;
    case CallErrc::invalid_state_value_json:
    case CallErrc::invalid_retention_policy_json:
    case CallErrc::invalid_events_query_json:
    case CallErrc::invalid_alert_thresholds_json: return halyn_core::FailureClass::invalid_input;
  }
  return halyn_core::FailureClass::internal;
}

// The exception each text is raised as.
constexpr BridgeErrc bridge_kind(CallErrc e) {
  switch (e) {
    case CallErrc::invalid_params_json:
    case CallErrc::invalid_intent_json:
    case CallErrc::invalid_tools_json:
    case CallErrc::invalid_messages_json:
    case CallErrc::invalid_images_json:
    case CallErrc::invalid_proposal_json:
    case CallErrc::invalid_scope_json:
    case CallErrc::invalid_policy_value_json:
    case CallErrc::invalid_initial_state_json:
    case CallErrc::invalid_messaging_channel_json:
    case CallErrc::invalid_window_start:
    case CallErrc::invalid_window_end:
    case CallErrc::malformed_receipt_json:
    case CallErrc::malformed_work_context_json:
    case CallErrc::consumer_not_loopback:
    case CallErrc::malformed_work_context:
    case CallErrc::consumer_rejected:
    case CallErrc::client_shared: return BridgeErrc::value_error;
    case CallErrc::invalid_contract_json:
    case CallErrc::invalid_node_json:
    case CallErrc::invalid_builder_draft_json:
    case CallErrc::unknown_delivery:
    case CallErrc::steering_unavailable:
    case CallErrc::checkout_unavailable: return BridgeErrc::runtime_error;
    case CallErrc::voice_turn_not_exposed:
    case CallErrc::infer_stream_not_exposed:
    case CallErrc::open_session_not_exposed:
    case CallErrc::close_session_not_exposed:
    case CallErrc::session_policy_not_exposed:
    case CallErrc::no_tool_handler:
    case CallErrc::no_agent_runner:
    case CallErrc::invalid_tool_schema_json:
    case CallErrc::invalid_request_json:
    case CallErrc::invalid_model_schema_json:
    case CallErrc::invalid_resource_policy_json:
    case CallErrc::invalid_method_request:
    case CallErrc::invalid_method_params_json:
    case CallErrc::invalid_builder_request:
    case CallErrc::invalid_state_value_json:
    case CallErrc::invalid_retention_policy_json:
    case CallErrc::invalid_events_query_json:
    case CallErrc::invalid_alert_thresholds_json:
    case CallErrc::invalid_events_json:
    case CallErrc::invalid_skills_json:
    case CallErrc::invalid_selfheal_query_json:
    case CallErrc::invalid_generate_image_json:
    case CallErrc::invalid_generate_video_json:
    case CallErrc::invalid_meeting_start_json:
    case CallErrc::invalid_assistant_identity_json:
    case CallErrc::invalid_messaging_config_json:
    case CallErrc::invalid_preferences_json:
    case CallErrc::call_failed:
    case CallErrc::runtime_unavailable: return BridgeErrc::runtime_error;
    case CallErrc::reentry: return BridgeErrc::panic;
  }
  return BridgeErrc::runtime_error;
}

using CallError = halyn_core::Error<CallErrc>;

struct BridgeError;
BridgeError wrap_error(std::type_identity<BridgeErrc>, const CallError& e);
// The daemon's answer stays whole (`daemon_rpc_error`); a failure of the link
// is a RuntimeError with its display text.
BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_daemon_client::DaemonCallError& e);
BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_core::RuntimeError& e);
BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_daemon_client::ConsumerError& e);
BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_daemon_client::ProxyError& e);
BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_daemon_client::LinkError& e);
// The JSON-argument and policy bridges fail with their text as a ValueError.
BridgeError wrap_error(std::type_identity<BridgeErrc>, const JsonIoError& e);
BridgeError wrap_error(std::type_identity<BridgeErrc>, const PolicyBridgeError& e);

struct BridgeError : halyn_core::Error<BridgeErrc> {
  // The daemon's answer: set exactly for `daemon_rpc_error`.
  std::optional<halyn_proto::DaemonRpcError> rpc;

  BridgeError() = default;
  BridgeError(BridgeErrc kind, std::string text, std::optional<halyn_proto::DaemonRpcError> answer = std::nullopt)
      : halyn_core::Error<BridgeErrc>(kind, std::move(text)), rpc(std::move(answer)) {}
  // The one conversion from another table's error (wrap_error above).
  template <class From>
    requires(!std::is_base_of_v<halyn_core::Error<BridgeErrc>, std::remove_cvref_t<From>> &&
             requires(const From& from) {
               { wrap_error(std::type_identity<BridgeErrc>{}, from) } -> std::same_as<BridgeError>;
             })
  BridgeError(const From& from) : BridgeError(wrap_error(std::type_identity<BridgeErrc>{}, from)) {}

  friend bool operator==(const BridgeError&, const BridgeError&) = default;
};

template <class T>
using BridgeResult = halyn_core::Result<T, BridgeError>;

template <class T>
using BridgeOutcome = boost::asio::awaitable<BridgeResult<T>>;

}  // namespace halyn_ffi_common
