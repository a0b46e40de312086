#include "docs.hpp"

#include <stdexcept>
#include <string>
#include <utility>

namespace halyn_ffi_python {
namespace {

constexpr std::pair<std::string_view, const char*> DOCS[] = {
    {"HalynRuntime", "HalynRuntime()\n--\n\n"},
    {"HalynRuntime.with_scoped_consumer",
     "with_scoped_consumer(daemon_url, issuance_receipt_json, expected_parent_agent_id, expected_resource_key, "
     "expected_work_context_json)\n--\n\n"
     "Authenticate an auxiliary inference socket without taking the parent's inbox.\n"
     "Ownership expectations must come from the original trusted launcher."},
    {"ScopedInferenceRuntime", "Created only by the receipt-validating eager factory, never by Python init."},
    {"ScopedInferenceRuntime.close",
     "close($self)\n--\n\n"
     "Drop the daemon connection. The next call connects and authenticates as "
     "the scoped consumer again, as long as the receipt is still valid."},
    {"ScopedInferenceRuntime.disconnect",
     "disconnect($self)\n--\n\n"
     "The same as close()."},
    {"ScopedInferenceRuntime.daemon_call",
     "daemon_call($self, method, params_json)\n--\n\n"
     "The pinned client admits only methods in the original issuance receipt."},
    {"ScopedInferenceRuntime.daemon_call_host_management",
     "daemon_call_host_management($self, method, params_json)\n--\n\n"
     "Kept as an explicit refusal for callers probing operator capabilities."},
    {"ScopedInferenceRuntime.infer",
     "infer($self, prompt, model=None, max_tokens=None, intent_json=None)\n--\n\n"
     "Generate text for `prompt` (daemon method infer, if the receipt grants it) "
     "and return the result's text, or \"\" when it has none. max_tokens "
     "defaults to 4096. Raises ValueError when intent_json is not JSON."},
    {"ScopedInferenceRuntime.infer_tracked_with_request",
     "infer_tracked_with_request($self, request_json)\n--\n\n"
     "Send the given generation request unchanged (daemon method infer) and "
     "return the whole result as JSON text. Raises RuntimeError when "
     "request_json is not JSON."},
    {"ScopedInferenceRuntime.infer_tracked",
     "infer_tracked($self, prompt, model=None, max_tokens=None, context=None, tools_json=None, "
     "messages_json=None, tool_choice=None, parallel_tool_calls=None, intent_json=None, "
     "images_json=None)\n--\n\n"
     "Generate with tools, messages and images (daemon method infer) and return "
     "the whole result (text, tool calls, usage) as JSON text. Raises "
     "ValueError when tools_json, messages_json, images_json or intent_json is "
     "not JSON."},
    {"ScopedInferenceRuntime.classify",
     "classify($self, text, labels, model=None)\n--\n\n"
     "Score `text` against `labels` (daemon method classify, if the receipt "
     "grants it) and return the result as JSON text."},
    {"ScopedInferenceRuntime.route_model",
     "route_model($self, prompt, intent_json=None)\n--\n\n"
     "The model the daemon would route `prompt` to (daemon method "
     "models.route, if the receipt grants it), as JSON text. Raises "
     "ValueError when intent_json is not JSON."},
    {"HalynRuntime.close",
     "close($self)\n--\n\n"
     "Close the in-process browser session, if one is open, and drop the daemon "
     "connection. Registered handlers stay; the next daemon-backed call "
     "reconnects. Closing twice does nothing more. Raises RuntimeError only "
     "when the browser fails to shut down."},
    {"HalynRuntime.disconnect",
     "disconnect($self)\n--\n\n"
     "The same as close()."},
    {"HalynRuntime.daemon_call",
     "daemon_call($self, method, params_json)\n--\n\n"
     "Send the daemon method `method` with the params given as JSON text and "
     "return its result as compact JSON text. Raises ValueError for params that "
     "are not JSON (nothing is sent), DaemonRpcError (attributes code, message "
     "and, when the daemon sent it, data) for an error answered by the daemon, "
     "and RuntimeError for any other failure."},
    {"HalynRuntime.daemon_call_host_management",
     "daemon_call_host_management($self, method, params_json)\n--\n\n"
     "daemon_call for the host-management methods: the request travels on a "
     "short-lived connection authenticated with the host-management token. "
     "Methods outside the host-management list are refused before the token is "
     "read."},
    {"HalynRuntime.register_daemon_handler",
     "register_daemon_handler($self, method, handler)\n--\n\n"
     "Serve daemon-to-client requests for `method` with `handler(params_json) "
     "-> str`, which must return JSON text; it runs on a thread of its own, one "
     "request at a time. An exception, a non-str result or text that is not "
     "JSON is answered to the daemon as an error. Replaces any earlier handler "
     "of the method on this runtime, built-in ones included."},
    {"HalynRuntime.register_daemon_notification_handler",
     "register_daemon_notification_handler($self, method, handler)\n--\n\n"
     "Call `handler(params_json)` for every daemon notification `method`, on a "
     "thread of its own; its result is ignored and its exceptions are logged. "
     "Replaces any earlier handler of the method on this runtime."},
    {"HalynRuntime.chat_event",
     "chat_event($self, session_id, kind, delta=None)\n--\n\n"
     "Stream one event of a chat turn to the daemon (notification "
     "agent.chat.event). A chat handler sends any number of \"token\" and "
     "\"tool_call\" events and ends the turn with \"done\" or \"error\"."},
    {"HalynRuntime.dispatch_voice_turn",
     "dispatch_voice_turn($self, _request_json)\n--\n\n"
     "Not available here: always raises RuntimeError. Voice turns go through "
     "the daemon's WebSocket."},
    {"HalynRuntime.cancel_voice_turn",
     "cancel_voice_turn($self)\n--\n\n"
     "Does nothing; voice turns are handled by the daemon."},
    {"HalynRuntime.prewarm_voice_turn",
     "prewarm_voice_turn($self)\n--\n\n"
     "Does nothing; voice turns are handled by the daemon."},
    {"HalynRuntime.tool_poll",
     "tool_poll($self, handle)\n--\n\n"
     "Poll a detached (streaming or long-running) tool invocation: its status, "
     "chunks and, once finished, result or error as JSON text; None for a "
     "handle the daemon does not know or has fully handed out."},
    {"HalynRuntime.tool_cancel",
     "tool_cancel($self, handle)\n--\n\n"
     "Cancel a detached tool invocation. True when the daemon knew the handle "
     "(the invocation is sealed cancelled unless it had already finished), "
     "False otherwise."},
    {"HalynRuntime.list_tools",
     "list_tools($self)\n--\n\n"
     "The daemon's registered tool schemas as a JSON array, sorted by name."},
    {"HalynRuntime.register_tool",
     "register_tool($self, name)\n--\n\n"
     "Register a tool by name only; without a schema its parameters are not "
     "type-checked by the verifier."},
    {"HalynRuntime.register_tool_schema",
     "register_tool_schema($self, schema_json)\n--\n\n"
     "Register a tool from its schema JSON: name, description, parameters, "
     "returns, idempotent, cache_ttl_secs and rate_limit {max_calls, "
     "interval_secs}. The daemon sets the source to user_defined."},
    {"HalynRuntime.unregister_tool",
     "unregister_tool($self, name)\n--\n\n"
     "Remove a tool; returns how many entries were removed (0 is not an "
     "error)."},
    {"HalynRuntime.register_policy",
     "register_policy($self, name, rule, target=None, key=None, pattern=None, value_json=None, "
     "session_id=None)\n--\n\n"
     "Register a global policy: rule \"deny_tool\", \"deny_tool_param\" or "
     "\"require_state\" with its target, key, pattern and value (JSON text). "
     "Raises ValueError when value_json is not JSON. Session-scoped policies "
     "(session_id) exist only over the daemon's own interface: giving one "
     "raises RuntimeError."},
    {"HalynRuntime.list_policies",
     "list_policies($self)\n--\n\n"
     "The global policies in force as a JSON array of {name, description}."},
    {"HalynRuntime.unregister_policy",
     "unregister_policy($self, name)\n--\n\n"
     "Remove a global policy; returns how many were removed (0 is not an "
     "error)."},
    {"HalynRuntime.open_session",
     "open_session($self)\n--\n\n"
     "Not available here: always raises RuntimeError. Use the daemon's "
     "session.open method."},
    {"HalynRuntime.close_session",
     "close_session($self, _session_id)\n--\n\n"
     "Not available here: always raises RuntimeError. Use the daemon's "
     "session.close method."},
    {"HalynRuntime.execute_proposal",
     "execute_proposal($self, proposal_json, tool_fn, session_id=None, scope_json=None)\n--\n\n"
     "register_tool_handler(tool_fn) followed by submit_proposal(...). tool_fn "
     "stays the process-wide tool handler afterwards, for every runtime, until "
     "it is replaced or unregistered."},
    {"HalynRuntime.submit_proposal",
     "submit_proposal($self, proposal_json, session_id=None, scope_json=None)\n--\n\n"
     "Have the daemon execute an action proposal and return its ProposalResult "
     "as JSON text. Host-tool actions come back to the process-wide tool "
     "handler, so one must be registered first (else RuntimeError). session_id "
     "scopes per-action policy validation to a session opened with the "
     "daemon; scope_json is a RuntimeScope {callerId, tenantId, claims}. "
     "Raises ValueError for malformed proposal or scope JSON."},
    {"HalynRuntime.set_replan_config",
     "set_replan_config($self, max_replans, delay_ms=None, replan_on_rejected=None)\n--\n\n"
     "Set the daemon executor's replanning: at most max_replans replans (0 "
     "turns replanning off), delay_ms between them, and whether validator, "
     "policy and capability rejections also trigger rollback and replanning."},
    {"HalynRuntime.register_agent_basics",
     "register_agent_basics($self)\n--\n\n"
     "Have the daemon register its basic agent tools."},
    {"HalynRuntime.server_schema",
     "server_schema($self)\n--\n\n"
     "The daemon release's machine-readable wire schema, its SHA-256 digest and "
     "the release version, as JSON text."},
    {"register_agent_runner",
     "register_agent_runner(agent_fn)\n--\n\n"
     "Set the default agent function of in-process multi-agent runs, workflows "
     "and scheduled tasks: agent_fn(spec_json, task) -> str returning one "
     "AgentOutput JSON object. An agent_fn passed to a run takes precedence."},
    {"register_voice_event_handler",
     "register_voice_event_handler(handler)\n--\n\n"
     "Call handler(session_id, event_json) for every voice.event the daemon "
     "sends to any runtime of this process."},
    {"register_tool_handler",
     "register_tool_handler(handler)\n--\n\n"
     "Set the tool handler of daemon-run proposals: handler(call_json) -> str "
     "receives {action_id, attempt, params, request_id, session_id, "
     "timeout_ms, tool} and returns the tool's result as JSON text. An "
     "exception fails the tool call and the daemon rejects the proposal; "
     "TerminalToolError also halts the daemon session after rollback.\n\n"
     "The handler is process-wide: one handler serves every HalynRuntime of the "
     "process, including proposals already running (each request uses the "
     "handler registered when it is dispatched)."},
    {"unregister_tool_handler",
     "unregister_tool_handler()\n--\n\n"
     "Remove the process-wide tool handler; tool requests still queued then "
     "fail."},
    {"register_tool_cancel_handler",
     "register_tool_cancel_handler(handler)\n--\n\n"
     "Call handler(request_id) when the daemon reaps a tool callback that "
     "exceeded its budget, so that the work started under that id can stop. "
     "Process-wide; the result is ignored."},
    {"unregister_tool_cancel_handler",
     "unregister_tool_cancel_handler()\n--\n\n"
     "Remove the process-wide tool-cancel handler."},
    {"register_chat_handler",
     "register_chat_handler(handler)\n--\n\n"
     "Serve the daemon's agent.chat turns: handler(params_json) runs each turn "
     "and streams it back with HalynRuntime.chat_event. While no handler is "
     "registered, chat turns are refused."},
    {"unregister_chat_handler",
     "unregister_chat_handler()\n--\n\n"
     "Stop serving agent.chat turns; later ones are refused."},
    {"protocol_version",
     "protocol_version()\n--\n\n"
     "The daemon wire protocol version this client speaks."},
    {"client_version",
     "client_version()\n--\n\n"
     "The version of this client, the same text as __version__."},
    {"set_memory_namespace",
     "set_memory_namespace(namespace=None)\n--\n\n"
     "Set the memory namespace sent when the next daemon connection "
     "authenticates. The name is trimmed; None or a blank name clears the "
     "override. Returns the namespace now in effect, or None."},
    {"get_memory_namespace",
     "get_memory_namespace()\n--\n\n"
     "The memory namespace in effect: the override set by "
     "set_memory_namespace, else HALYN_MEMORY_NAMESPACE, else None."},
};

}  // namespace

const char* doc(std::string_view name) {
  for (const auto& [key, text] : DOCS) {
    if (key == name) return text;
  }
  throw std::logic_error("no docstring registered for " + std::string(name));
}

}  // namespace halyn_ffi_python
