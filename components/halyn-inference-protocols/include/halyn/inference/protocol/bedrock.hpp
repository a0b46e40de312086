// The Bedrock Converse protocol: not streamed and not signed here (the
// remote client signs each request with aws_sigv4 and calls
// `build_request_body` and `parse_response` itself).
//
// Messages: one Converse message per message, never merged; system
// messages fold into the system text joined by "\n" (an empty text so far is
// joined too, only an absent one is replaced), sent only when not blank and
// then untrimmed. An assistant turn's calls without an id get "call_{n}" by
// position within the turn; tool results are user messages with one
// "toolResult" block, fenced when external. Images go as bytes with the
// format after the media type's last "/"; an image URL, which Converse cannot
// fetch, becomes the text "[image: {url}]".
//
// The tool choice maps "auto" (or none) and "required"/"any" to their own
// objects and any other text, "none" included, to {"tool": {"name"}}: the
// protocol has no "none", so the caller's text pins a tool of that name.
//
// Reading: texts concatenated; "toolUseId" kept when it is a string (the
// empty string included); an empty reply fails only when the provider's
// guardrail or content filter stopped it.
//
// Thread-safety: as every handler (handler.hpp).
#pragma once

#include "halyn/inference/protocol/handler.hpp"

namespace halyn_inference::protocol {

class BedrockHandler final : public ProtocolHandler {
 public:
  std::string_view endpoint_path() const override;
  std::vector<halyn_http::HttpRequestHeader> auth_headers(const halyn_core::SecretText& key) const override;
  Result<Json, InferenceError> build_request_body(ApiRequest request) const override;
  Result<ApiResponse, InferenceError> parse_response(std::string_view body) const override;
  // Bedrock is not streamed: always no events.
  void append_stream_event(std::string_view event_name, std::string_view data, stream::StreamEvents& out) const override;
  Result<BuiltMessages, InferenceError> build_messages(const Conversation& conversation) const override;
  std::vector<Json> build_tools(std::span<const Json> tools) const override;
  bool supports_streaming() const override { return false; }
  std::string_view protocol_name() const override;
};

}  // namespace halyn_inference::protocol
