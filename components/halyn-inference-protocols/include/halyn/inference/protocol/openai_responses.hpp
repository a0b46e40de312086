// The Responses protocol ("/v1/responses"): the conversation as a flat list
// of input items, the system texts joined by "\n" into "instructions".
//
// Input items: user and assistant messages, an item per tool call
// ("function_call", "call_{n}" for a call without an id) and per tool result
// ("function_call_output", fenced when external), and the items of
// provider_output_items entries tagged "openai-responses" replayed verbatim
// at their place (entries of other protocols are skipped). Tools become
// {"type": "function", "name", "description", "parameters"}, a missing
// member written as null. The reply's reasoning items are kept whole in
// `provider_output_items`; a reply whose status is "incomplete" fails with
// "OpenAI Responses incomplete: {reason}" even when it carried text.
//
// Thread-safety: as every handler (handler.hpp).
#pragma once

#include "halyn/inference/protocol/handler.hpp"

namespace halyn_inference::protocol {

// The protocol tag of the conversation entries this protocol replays.
inline constexpr std::string_view kResponsesProtocolTag = "openai-responses";

class OpenAiResponsesHandler final : public ProtocolHandler {
 public:
  std::string_view endpoint_path() const override;
  std::vector<halyn_http::HttpRequestHeader> auth_headers(const halyn_core::SecretText& key) const override;
  Result<Json, InferenceError> build_request_body(ApiRequest request) const override;
  Result<ApiResponse, InferenceError> parse_response(std::string_view body) const override;
  void append_stream_event(std::string_view event_name, std::string_view data, stream::StreamEvents& out) const override;
  Result<BuiltMessages, InferenceError> build_messages(const Conversation& conversation) const override;
  std::vector<Json> build_tools(std::span<const Json> tools) const override;
  std::string_view protocol_name() const override;
};

}  // namespace halyn_inference::protocol
