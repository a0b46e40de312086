// A scripted embedding model for tests of whatever drives an
// EmbeddingBackend: it records every input it is given (a query as
// "Instruct: {instruction}\nQuery: {text}") and answers a vector of the
// input's length, or fails from the given call on.
//
// Not thread-safe: one test drives it at a time.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/inference/backend/embedding_backend.hpp"
#include "halyn/inference/error.hpp"

namespace inference_tests {

class FakeEmbeddingModel final : public halyn_inference::backend::EmbeddingBackend {
 public:
  // Every input, in call order.
  std::vector<std::string> inputs;
  // The call (counting from 1) from which every call fails, if any.
  std::optional<std::size_t> fail_from;

  halyn_core::Result<std::vector<float>, halyn_inference::InferenceError> embed_query(
      std::string_view text, std::string_view instruction) override {
    return answer("Instruct: " + std::string(instruction) + "\nQuery: " + std::string(text));
  }

  halyn_core::Result<std::vector<float>, halyn_inference::InferenceError> embed_one(std::string_view text) override {
    return answer(std::string(text));
  }

 private:
  halyn_core::Result<std::vector<float>, halyn_inference::InferenceError> answer(std::string input) {
    inputs.push_back(std::move(input));
    if (fail_from && inputs.size() >= *fail_from)
      return std::unexpected(halyn_inference::InferenceError::inference_failed("embedding: scripted failure"));
    return std::vector<float>{static_cast<float>(inputs.back().size())};
  }
};

}  // namespace inference_tests
