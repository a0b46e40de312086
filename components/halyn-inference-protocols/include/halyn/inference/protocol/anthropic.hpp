// The Messages protocol ("/v1/messages"): the key as "x-api-key" with the
// version and beta headers, the system text apart from the messages.
//
// Messages: system messages fold into the system text with a blank line
// between them (an empty text so far is replaced); an assistant turn is its
// reasoning blocks (redacted ones as "redacted_thinking"), its text and its
// calls as "tool_use" blocks ("toolu_{n}" for a call without an id), or one
// empty text block when it has none of them; a tool result is a user turn
// with one "tool_result" block, fenced when external. Images go as base64 or
// URL sources.
//
// Bodies by model family, decided by substrings of the lower-cased name:
// the "older" family (4-5, 4-1 and 4-0 of opus, sonnet and haiku, and any
// claude-3) takes a fixed thinking budget, any other model adaptive thinking
// with an effort by budget; temperature is sent only without thinking and
// only to a "known" model (the older family, opus-4-6 and sonnet-4-6). A
// forced tool choice turns thinking off for the request, with a warning,
// since the provider refuses the two together. Prompt caching marks the
// system text (its stable prefix apart when there is one), the last tool and
// the last message.
//
// Log events (target "halyn_inference::protocol"): WARN when thinking is
// dropped for a forced tool choice (field budget_tokens) and when a reply's
// only content was reasoning, used as its text (thinking_len); DEBUG per
// reasoning block of a reply (thinking_len, has_sig).
//
// Thread-safety: as every handler (handler.hpp).
#pragma once

#include "halyn/inference/protocol/handler.hpp"

namespace halyn_inference::protocol {

inline constexpr std::string_view kAnthropicVersion = "2023-06-01";
inline constexpr std::string_view kAnthropicBeta = "prompt-caching-2024-07-31,extended-cache-ttl-2025-04-11";

class AnthropicHandler final : public ProtocolHandler {
 public:
  std::string_view endpoint_path() const override;
  std::vector<halyn_http::HttpRequestHeader> auth_headers(const halyn_core::SecretText& key) const override;
  Result<Json, InferenceError> build_request_body(ApiRequest request) const override;
  Result<ApiResponse, InferenceError> parse_response(std::string_view body) const override;
  void append_stream_event(std::string_view event_name, std::string_view data, stream::StreamEvents& out) const override;
  Result<BuiltMessages, InferenceError> build_messages(const Conversation& conversation) const override;
  std::vector<Json> build_tools(std::span<const Json> tools) const override;
  bool supports_thinking() const override { return true; }
  bool supports_response_format() const override { return false; }
  std::string_view protocol_name() const override;
};

}  // namespace halyn_inference::protocol
