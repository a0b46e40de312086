// What the embed task needs of a loaded in-process embedding model: one
// vector per text, plain or as a search query with a task instruction.
//
// The in-process GGUF runtime implements it; tests use a scripted fake.
// Calls on one backend are not made concurrently (an embedding pass uses
// the model's buffers); an implementation needs no locking of its own.
#pragma once

#include <string_view>
#include <vector>

#include "halyn/core/error.hpp"
#include "halyn/inference/error.hpp"

namespace halyn_inference::backend {

class EmbeddingBackend {
 public:
  virtual ~EmbeddingBackend() = default;

  // The vector of the input "Instruct: {instruction}\nQuery: {text}".
  virtual halyn_core::Result<std::vector<float>, InferenceError> embed_query(std::string_view text,
                                                                             std::string_view instruction) = 0;

  // The vector of `text` as it stands.
  virtual halyn_core::Result<std::vector<float>, InferenceError> embed_one(std::string_view text) = 0;
};

}  // namespace halyn_inference::backend
