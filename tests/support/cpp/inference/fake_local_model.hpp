// A scripted local text model for tests of whatever drives a
// LocalGgufBackend: a tiny vocabulary (one text per id), a prompt encoding
// given by the test, and one logits row per forward pass, either given
// whole or made from a scripted next token (which then wins any sampling
// at temperature 0). Counters say what was called.
//
// Not thread-safe: one test drives it at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "halyn/inference/backend/local_gguf_backend.hpp"
#include "halyn/inference/error.hpp"
#include "halyn/inference/tensor.hpp"

namespace inference_tests {

class FakeLocalModel final : public halyn_inference::backend::local_gguf::LocalGgufBackend {
 public:
  // Ids 0 and 1 are the end-of-text and end-of-turn tokens; the rest decode
  // to their text.
  std::vector<std::string> vocabulary{"<|endoftext|>", "<|im_end|>", "a", "b", "\n", " ", "c"};
  // What every text encodes to.
  std::vector<std::uint32_t> prompt_ids{2, 3};
  // The token each forward pass favours, in call order, cycling when the
  // script is shorter than the run; ignored while `logits` has rows left.
  std::vector<std::uint32_t> next_tokens{2};
  // Whole logits rows, one per forward pass, used first.
  std::vector<std::vector<float>> logits;
  // The forward pass and the decode call (counting from 1) that fail, if any.
  std::optional<std::size_t> fail_forward_at;
  std::optional<std::size_t> fail_decode_at;
  // The prompt pass answers one row per prompt position ({1, n, vocab})
  // instead of {1, vocab}.
  bool prompt_rows_per_position = false;

  std::size_t forward_calls = 0;
  std::size_t clear_calls = 0;
  mutable std::size_t decode_calls = 0;
  mutable std::vector<std::string> encoded;
  // (number of ids, position) of every forward pass.
  std::vector<std::pair<std::size_t, std::size_t>> passes;

  static constexpr std::uint32_t kEndOfText = 0;
  static constexpr std::uint32_t kEndOfTurn = 1;

  std::uint32_t id(std::string_view text) const { return *token_id(text); }

  void clear_kv_cache() override { ++clear_calls; }

  halyn_core::Result<std::vector<std::uint32_t>, halyn_inference::InferenceError> encode(
      std::string_view text) const override {
    encoded.emplace_back(text);
    return prompt_ids;
  }

  halyn_core::Result<std::string, halyn_inference::InferenceError> decode(
      std::span<const std::uint32_t> ids) const override {
    ++decode_calls;
    if (fail_decode_at && *fail_decode_at == decode_calls)
      return std::unexpected(halyn_inference::InferenceError::tokenization("scripted failure"));
    std::string out;
    for (std::uint32_t id : ids) {
      if (id >= vocabulary.size())
        return std::unexpected(halyn_inference::InferenceError::tokenization("unknown token id " + std::to_string(id)));
      const std::string& piece = vocabulary[id];
      if (piece == "<|endoftext|>" || piece == "<|im_end|>" || piece == "</s>") continue;
      out += piece;
    }
    return out;
  }

  halyn_core::Result<halyn_inference::Tensor, halyn_inference::InferenceError> forward(
      std::span<const std::uint32_t> ids, std::size_t position) override {
    ++forward_calls;
    passes.emplace_back(ids.size(), position);
    if (fail_forward_at && *fail_forward_at == forward_calls)
      return std::unexpected(halyn_inference::InferenceError::inference_failed("forward: scripted failure"));
    std::vector<float> row = next_row();
    const std::size_t width = row.size();
    std::vector<std::size_t> shape{1, width};
    if (prompt_rows_per_position && position == 0 && ids.size() > 1) {
      std::vector<float> rows((ids.size() - 1) * width, 0.0F);
      rows.insert(rows.end(), row.begin(), row.end());
      row = std::move(rows);
      shape = {1, ids.size(), width};
    }
    auto tensor = halyn_inference::Tensor::from_f32(std::move(shape), std::move(row));
    if (!tensor) return std::unexpected(halyn_inference::InferenceError::inference_failed(tensor.error().message));
    return std::move(*tensor);
  }

  std::optional<std::uint32_t> eos_token_id() const override {
    if (auto id = token_id("<|endoftext|>")) return id;
    return token_id("</s>");
  }

  std::optional<std::uint32_t> token_id(std::string_view text) const override {
    for (std::size_t i = 0; i < vocabulary.size(); ++i) {
      if (vocabulary[i] == text) return static_cast<std::uint32_t>(i);
    }
    return std::nullopt;
  }

 private:
  std::vector<float> next_row() {
    const std::size_t pass = forward_calls - 1;
    if (pass < logits.size()) return logits[pass];
    std::vector<float> row(vocabulary.size(), 0.0F);
    if (!next_tokens.empty()) {
      const std::size_t scripted = pass - logits.size();
      row[next_tokens[scripted % next_tokens.size()]] = 10.0F;
    }
    return row;
  }
};

}  // namespace inference_tests
