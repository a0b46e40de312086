#include "halyn/inference/protocol/handler.hpp"

#include <algorithm>
#include <array>

#include "halyn/inference/protocol/openai.hpp"
#include "halyn/inference/protocol/openai_responses.hpp"
#include "halyn/inference/protocol/other_handlers.hpp"

namespace halyn_inference::protocol {

bool operator==(const ApiResponse& a, const ApiResponse& b) {
  return a.text == b.text && a.tool_calls == b.tool_calls && a.usage == b.usage && a.stop_reason == b.stop_reason &&
         a.thinking == b.thinking &&
         std::ranges::equal(a.provider_output_items, b.provider_output_items, halyn_core::json::exactly_equal);
}

const ProtocolHandler& handler_for(schema::ApiProtocol protocol) {
  static const OpenAiHandler open_ai;
  static const OpenRouterHandler open_router;
  static const OpenAiResponsesHandler open_ai_responses;
  static const AnthropicHandler anthropic;
  static const GoogleHandler google;
  static const AzureOpenAiHandler azure_open_ai;
  static const VertexHandler vertex_ai;
  static const BedrockHandler bedrock;
  // In the protocol's ordinal order.
  static const std::array<const ProtocolHandler*, 8> table{&open_ai, &open_router,   &open_ai_responses, &anthropic,
                                                           &google,  &azure_open_ai, &vertex_ai,         &bedrock};
  return *table.at(static_cast<std::size_t>(protocol));
}

InferenceError parse_response_failure(std::string_view reader_text) {
  return InferenceError::inference_failed(fmt::format("parse response: {}", reader_text));
}

}  // namespace halyn_inference::protocol
