// The embed task: texts to turn into vectors, each as it stands or, for a
// search query, behind a task instruction.
//
// `EmbedRequest` reads from an object (unknown keys skipped unread) or from
// the positional array of its fields, of which only `texts` must be there.
// `model` is accepted and not consulted: the in-process operation always
// embeds with the engine's configured embedding model.
//
// Thread-safety: a value type; `embed` uses its backend exclusively.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "halyn/core/error.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/record.hpp"
#include "halyn/inference/backend/embedding_backend.hpp"
#include "halyn/inference/error.hpp"

namespace halyn_inference::tasks::embed {

// The instruction of query embeddings when a request gives none.
inline constexpr std::string_view kDefaultQueryInstruction = "Retrieve relevant memory facts";

struct EmbedRequest {
  std::vector<std::string> texts;
  std::optional<std::string> model;
  std::optional<std::string> instruction;  // used only when is_query
  bool is_query = false;

  static halyn_core::Result<EmbedRequest, halyn_core::json::JsonError> deserialize(
      const halyn_core::json::Json& value);
};

const halyn_core::json::Record<EmbedRequest>& json_record(std::type_identity<EmbedRequest>);

// One vector per text, in input order: every text as a query behind the
// request's instruction (or the default one) when `is_query`, else as it
// stands. The first failure ends the call.
halyn_core::Result<std::vector<std::vector<float>>, InferenceError> embed(const EmbedRequest& request,
                                                                          backend::EmbeddingBackend& backend);

}  // namespace halyn_inference::tasks::embed
