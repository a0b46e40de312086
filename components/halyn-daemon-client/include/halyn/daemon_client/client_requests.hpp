// What this client reads from the requests and notifications the daemon sends
// it, and what it sends back about chat turns.
//
// The daemon calls the client with `tools.execute` (run a host tool),
// `tools.cancel` (a tool callback was reaped), `agent.chat` (run a chat turn)
// and `voice.event`; these functions turn their params into the plain texts
// the client's handlers pass on. None of them fails: a member that is missing
// or of another JSON type takes its default.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "halyn/core/record.hpp"

namespace halyn_daemon_client {

// One host-tool call as the tool handler receives it. The daemon's
// "parameters" travel as "params".
struct ToolCall {
  std::string action_id;
  std::uint64_t attempt = 1;
  nlohmann::json params;
  // Routing id of the callback; a later `tools.cancel` names the same id.
  std::string request_id;
  std::optional<std::string> session_id;
  std::optional<std::uint64_t> timeout_ms;
  std::string tool;
};

inline const auto& json_record(std::type_identity<ToolCall>) {
  using namespace halyn_core::json;
  static const Record<ToolCall> record("ToolCall", {
      field("action_id", &ToolCall::action_id).or_default(),
      field("attempt", &ToolCall::attempt).or_default(),
      field("params", &ToolCall::params).or_default(),
      field("request_id", &ToolCall::request_id).or_default(),
      field("session_id", &ToolCall::session_id).null_when_none(),
      field("timeout_ms", &ToolCall::timeout_ms).null_when_none(),
      field("tool", &ToolCall::tool).or_default(),
  });
  return record;
}

// The call described by the params of a `tools.execute` request.
ToolCall tool_call_from_params(const nlohmann::json& params);

// A `voice.event` notification: its "session_id" (or empty) and its "event"
// as compact JSON text (empty when absent).
struct VoiceEvent {
  std::string session_id;
  std::string event_json;
};
VoiceEvent voice_event_from_params(const nlohmann::json& params);

// The "request_id" of a `tools.cancel` notification, when it is a non-empty
// string.
std::optional<std::string> cancelled_request_id(const nlohmann::json& params);

// The "session_id" of `agent.chat` params given as JSON text, when the text is
// JSON and the member a non-empty string.
std::optional<std::string> chat_session_id(std::string_view params_json);

// Params of the `agent.chat.event` notification: {"delta", "kind",
// "session_id"}, delta null when absent. `kind` is the daemon's business
// ("token", "tool_call", "done" or "error").
nlohmann::json chat_event_params(std::string session_id, std::string kind, std::optional<std::string> delta);

}  // namespace halyn_daemon_client
