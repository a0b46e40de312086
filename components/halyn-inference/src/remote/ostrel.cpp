#include "halyn/inference/remote/ostrel.hpp"

namespace halyn_inference::remote {

std::vector<halyn_core::json::Json> ostrel_input_items(std::optional<std::string_view> /*system*/,
                                                       const std::vector<halyn_core::json::Json>& /*messages*/) {
  return {};
}

halyn_core::json::Json ostrel_request_body(OstrelRequestBodyParts /*parts*/) { return halyn_core::json::Json(); }

stream::StreamEvents parse_ostrel_responses_sse(std::string_view /*body*/) { return {}; }

std::string_view account_error_message(schema::ApiProtocol /*protocol*/, std::uint16_t /*status*/) { return {}; }

}  // namespace halyn_inference::remote
