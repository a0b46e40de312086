#include "halyn/inference/tasks/embed.hpp"

#include <utility>

#include "halyn/core/json_codec.hpp"

namespace halyn_inference::tasks::embed {

const halyn_core::json::Record<EmbedRequest>& json_record(std::type_identity<EmbedRequest>) {
  using halyn_core::json::field;
  static const halyn_core::json::Record<EmbedRequest> record(
      "EmbedRequest", {field("texts", &EmbedRequest::texts), field("model", &EmbedRequest::model),
                       field("instruction", &EmbedRequest::instruction),
                       field("is_query", &EmbedRequest::is_query).or_default()});
  return record;
}

halyn_core::Result<EmbedRequest, halyn_core::json::JsonError> EmbedRequest::deserialize(
    const halyn_core::json::Json& value) {
  return halyn_core::json::read_value<EmbedRequest>(value);
}

halyn_core::Result<std::vector<std::vector<float>>, InferenceError> embed(const EmbedRequest& request,
                                                                          backend::EmbeddingBackend& backend) {
  const std::string_view instruction = request.instruction ? *request.instruction : kDefaultQueryInstruction;
  std::vector<std::vector<float>> vectors;
  vectors.reserve(request.texts.size());
  for (const auto& text : request.texts) {
    auto vector = request.is_query ? backend.embed_query(text, instruction) : backend.embed_one(text);
    if (!vector) return std::unexpected(std::move(vector.error()));
    vectors.push_back(std::move(*vector));
  }
  return vectors;
}

}  // namespace halyn_inference::tasks::embed
