// What this client reads from the requests and notifications the daemon sends
// it, and what it sends back about chat turns.
//
// The daemon calls the client with `tools.execute` (run a host tool),
// `tools.cancel` (a tool callback was reaped), `agent.chat` (run a chat turn)
// and `voice.event`; these functions turn their params into the records and
// plain texts the client's handlers pass on. None of them fails: a member
// that is missing or of another JSON type takes its default.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "halyn/core/json.hpp"

#include "halyn/ir/tool_invocation.hpp"

namespace halyn_daemon_client {

// One `tools.execute` callback of the daemon: the call to run and the
// routing id of the callback, which a later `tools.cancel` names.
struct ToolExecuteRequest {
  std::string request_id;
  halyn_ir::ToolInvocation call;
};

// The request described by the params of `tools.execute`; the daemon's
// "parameters" are the call's parameters. Nothing else of the call is read.
ToolExecuteRequest tool_execute_request(const halyn_core::json::Json& params);

// The request as the tool handler receives it: {"action_id", "attempt",
// "params", "request_id", "session_id", "timeout_ms", "tool"}, a time-out or
// session that is none as null.
halyn_core::json::Json tool_handler_call(const ToolExecuteRequest& request);

// A `voice.event` notification: its "session_id" (or empty) and its "event",
// when present (a null "event" is present).
struct VoiceEvent {
  std::string session_id;
  std::optional<halyn_core::json::Json> event;
};
VoiceEvent voice_event_from_params(const halyn_core::json::Json& params);

// The "request_id" of a `tools.cancel` notification, when it is a non-empty
// string.
std::optional<std::string> cancelled_request_id(const halyn_core::json::Json& params);

// The "session_id" of `agent.chat` params, when it is a non-empty string.
std::optional<std::string> chat_session_id(const halyn_core::json::Json& params);

// Params of the `agent.chat.event` notification: {"delta", "kind",
// "session_id"}, delta null when absent. `kind` is the daemon's business
// ("token", "tool_call", "done" or "error").
halyn_core::json::Json chat_event_params(std::string session_id, std::string kind, std::optional<std::string> delta);

}  // namespace halyn_daemon_client
