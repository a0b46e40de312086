#include "halyn/daemon_client/client_requests.hpp"

#include <utility>

#include "halyn/core/json_codec.hpp"

namespace halyn_daemon_client {
namespace {

using json = halyn_core::json::Json;

// The member `key` read as T; none when absent or of another type.
template <class T>
std::optional<T> member_as(const json& params, std::string_view key) {
  if (!params.is_object()) return std::nullopt;
  auto found = params.find(key);
  if (found == params.end()) return std::nullopt;
  auto value = halyn_core::json::read_value<T>(*found);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::optional<std::string> non_empty_string(const json& params, std::string_view key) {
  auto text = member_as<std::string>(params, key);
  if (text && text->empty()) return std::nullopt;
  return text;
}

}  // namespace

ToolExecuteRequest tool_execute_request(const json& params) {
  ToolExecuteRequest request;
  request.request_id = member_as<std::string>(params, "request_id").value_or("");
  halyn_ir::ToolInvocation& call = request.call;
  call.tool = member_as<std::string>(params, "tool").value_or("");
  call.parameters = member_as<json>(params, "parameters").value_or(nullptr);
  call.action_id = member_as<std::string>(params, "action_id").value_or("");
  call.timeout_ms = member_as<std::uint64_t>(params, "timeout_ms");
  call.session_id = member_as<std::string>(params, "session_id");
  call.attempt = member_as<std::uint64_t>(params, "attempt").value_or(1);
  return request;
}

json tool_handler_call(const ToolExecuteRequest& request) {
  const halyn_ir::ToolInvocation& call = request.call;
  json handed = json::object();
  handed["action_id"] = call.action_id;
  handed["attempt"] = call.attempt;
  handed["params"] = call.parameters;
  handed["request_id"] = request.request_id;
  handed["session_id"] = call.session_id ? json(*call.session_id) : json(nullptr);
  handed["timeout_ms"] = call.timeout_ms ? json(*call.timeout_ms) : json(nullptr);
  handed["tool"] = call.tool;
  return handed;
}

VoiceEvent voice_event_from_params(const json& params) {
  VoiceEvent event;
  event.session_id = member_as<std::string>(params, "session_id").value_or("");
  event.event = member_as<json>(params, "event");
  return event;
}

std::optional<std::string> cancelled_request_id(const json& params) {
  return non_empty_string(params, "request_id");
}

std::optional<std::string> chat_session_id(const json& params) { return non_empty_string(params, "session_id"); }

json chat_event_params(std::string session_id, std::string kind, std::optional<std::string> delta) {
  json params = json::object();
  params["delta"] = delta ? json(std::move(*delta)) : json(nullptr);
  params["kind"] = std::move(kind);
  params["session_id"] = std::move(session_id);
  return params;
}

}  // namespace halyn_daemon_client
