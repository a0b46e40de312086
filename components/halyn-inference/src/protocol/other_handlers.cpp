#include "halyn/inference/protocol/other_handlers.hpp"

#include <fmt/format.h>

#include "protocol/chat_messages.hpp"
#include "protocol/wire_headers.hpp"
#include "wire/json_access.hpp"

namespace halyn_inference::protocol {

namespace {

InferenceError not_built_yet(std::string_view protocol, std::string_view operation) {
  return InferenceError::inference_failed(
      fmt::format("the {} protocol's {} is not built yet", protocol, operation));
}

// {"name", "description", "<schema_key>": parameters} of the tools that have
// a name: a description that is not text becomes "", missing parameters
// {"type": "object"}.
std::vector<Json> named_tools(std::span<const Json> tools, std::string_view schema_key) {
  std::vector<Json> out;
  for (const Json& tool : tools) {
    const Json& source = detail::tool_source(tool);
    auto name = wire::string_of(wire::member(source, "name"));
    if (!name) continue;
    const Json* parameters = wire::member(source, "parameters");
    Json element = Json::object();
    element["name"] = *name;
    element["description"] = wire::string_of(wire::member(source, "description")).value_or("");
    element[std::string(schema_key)] = parameters ? *parameters : Json{{"type", "object"}};
    out.push_back(std::move(element));
  }
  return out;
}

std::vector<halyn_http::HttpRequestHeader> content_type_only() { return {detail::json_content_type()}; }

}  // namespace

Result<Json, InferenceError> UnbuiltBodiesHandler::build_request_body(const ApiRequest&) const {
  return std::unexpected(not_built_yet(protocol_name(), "request body"));
}

Result<ApiResponse, InferenceError> UnbuiltBodiesHandler::parse_response(std::string_view) const {
  return std::unexpected(not_built_yet(protocol_name(), "reply reading"));
}

Result<BuiltMessages, InferenceError> UnbuiltBodiesHandler::build_messages(const Conversation&) const {
  return std::unexpected(not_built_yet(protocol_name(), "message list"));
}

// ---- AnthropicHandler

std::string_view AnthropicHandler::endpoint_path() const { return "/v1/messages"; }
std::string_view AnthropicHandler::protocol_name() const { return "anthropic"; }

std::vector<halyn_http::HttpRequestHeader> AnthropicHandler::auth_headers(const halyn_core::SecretText& key) const {
  std::vector<halyn_http::HttpRequestHeader> headers;
  headers.push_back({"x-api-key", key});
  headers.push_back({"anthropic-version", std::string(kAnthropicVersion)});
  headers.push_back({"anthropic-beta", std::string(kAnthropicBeta)});
  headers.push_back(detail::json_content_type());
  return headers;
}

stream::StreamEvents AnthropicHandler::parse_stream_event(std::string_view event_name, std::string_view data) const {
  return stream::parse_anthropic_sse_line(event_name, data);
}

std::vector<Json> AnthropicHandler::build_tools(std::span<const Json> tools) const {
  return named_tools(tools, "input_schema");
}

// ---- GoogleHandler and VertexHandler

std::string_view GoogleHandler::endpoint_path() const { return ""; }
std::string_view GoogleHandler::protocol_name() const { return "google-gemini"; }

std::vector<halyn_http::HttpRequestHeader> GoogleHandler::auth_headers(const halyn_core::SecretText&) const {
  return content_type_only();
}

stream::StreamEvents GoogleHandler::parse_stream_event(std::string_view, std::string_view data) const {
  return stream::parse_google_sse_line(data);
}

std::vector<Json> GoogleHandler::build_tools(std::span<const Json> tools) const {
  return named_tools(tools, "parameters");
}

std::string_view VertexHandler::endpoint_path() const { return "/v1/publishers/google/models"; }
std::string_view VertexHandler::protocol_name() const { return "vertex-ai"; }

std::vector<halyn_http::HttpRequestHeader> VertexHandler::auth_headers(const halyn_core::SecretText& key) const {
  return detail::bearer_headers(key);
}

// ---- BedrockHandler

std::string_view BedrockHandler::endpoint_path() const { return "/converse"; }
std::string_view BedrockHandler::protocol_name() const { return "bedrock"; }

std::vector<halyn_http::HttpRequestHeader> BedrockHandler::auth_headers(const halyn_core::SecretText&) const {
  return content_type_only();
}

stream::StreamEvents BedrockHandler::parse_stream_event(std::string_view, std::string_view) const { return {}; }

std::vector<Json> BedrockHandler::build_tools(std::span<const Json> tools) const {
  std::vector<Json> out;
  out.reserve(tools.size());
  for (const Json& tool : tools) {
    const Json& source = detail::tool_source(tool);
    Json spec{{"description", detail::member_or_null(source, "description")},
              {"inputSchema", {{"json", detail::member_or_null(source, "parameters")}}},
              {"name", detail::member_or_null(source, "name")}};
    out.push_back(Json{{"toolSpec", std::move(spec)}});
  }
  return out;
}

}  // namespace halyn_inference::protocol
