// The handlers of the Anthropic Messages, Gemini, Vertex and Bedrock
// Converse protocols, as far as they are built: their constant facts
// (handler.hpp), headers, tool lists and stream readers. Their message
// lists, bodies and reply reading are not built yet: those operations
// answer `inference_failed` saying so, never a body a provider could take.
//
// Headers: Anthropic sends the key as "x-api-key" with its version and beta
// headers; Vertex the bearer pair; Gemini (key in the URL) and Bedrock
// (signed requests) only the content type.
//
// Thread-safety: as every handler (handler.hpp).
#pragma once

#include "halyn/inference/protocol/handler.hpp"

namespace halyn_inference::protocol {

inline constexpr std::string_view kAnthropicVersion = "2023-06-01";
inline constexpr std::string_view kAnthropicBeta = "prompt-caching-2024-07-31,extended-cache-ttl-2025-04-11";

// The operations not built yet, shared by the four handlers below.
class UnbuiltBodiesHandler : public ProtocolHandler {
 public:
  Result<Json, InferenceError> build_request_body(const ApiRequest& request) const override;
  Result<ApiResponse, InferenceError> parse_response(std::string_view body) const override;
  Result<BuiltMessages, InferenceError> build_messages(const Conversation& conversation) const override;
};

class AnthropicHandler final : public UnbuiltBodiesHandler {
 public:
  std::string_view endpoint_path() const override;
  std::vector<halyn_http::HttpRequestHeader> auth_headers(const halyn_core::SecretText& key) const override;
  stream::StreamEvents parse_stream_event(std::string_view event_name, std::string_view data) const override;
  std::vector<Json> build_tools(std::span<const Json> tools) const override;
  bool supports_thinking() const override { return true; }
  bool supports_response_format() const override { return false; }
  std::string_view protocol_name() const override;
};

class GoogleHandler : public UnbuiltBodiesHandler {
 public:
  std::string_view endpoint_path() const override;
  std::vector<halyn_http::HttpRequestHeader> auth_headers(const halyn_core::SecretText& key) const override;
  stream::StreamEvents parse_stream_event(std::string_view event_name, std::string_view data) const override;
  std::vector<Json> build_tools(std::span<const Json> tools) const override;
  bool supports_video() const override { return true; }
  bool supports_audio() const override { return true; }
  std::string_view protocol_name() const override;
};

class VertexHandler final : public GoogleHandler {
 public:
  std::string_view endpoint_path() const override;
  std::vector<halyn_http::HttpRequestHeader> auth_headers(const halyn_core::SecretText& key) const override;
  bool supports_video() const override { return false; }
  bool supports_audio() const override { return false; }
  std::string_view protocol_name() const override;
};

class BedrockHandler final : public UnbuiltBodiesHandler {
 public:
  std::string_view endpoint_path() const override;
  std::vector<halyn_http::HttpRequestHeader> auth_headers(const halyn_core::SecretText& key) const override;
  // Bedrock is not streamed: always no events.
  stream::StreamEvents parse_stream_event(std::string_view event_name, std::string_view data) const override;
  std::vector<Json> build_tools(std::span<const Json> tools) const override;
  bool supports_streaming() const override { return false; }
  std::string_view protocol_name() const override;
};

}  // namespace halyn_inference::protocol
