// What the local decode loop needs of a loaded in-process text model: its
// tokenizer, one forward pass over new tokens with a key/value cache, and
// the ids of its end-of-turn tokens.
//
// The in-process GGUF runtime implements it; tests use a scripted fake.
// A caller holds the model exclusively for a whole generation (the cache is
// the model's state), so an implementation needs no locking of its own
// beyond what its const members share.
//
// Errors: a tokenizer failure is `InferenceError::tokenization`; a failed
// forward pass is `InferenceError::inference_failed` with a message that
// begins "tensor: ", "unsqueeze: ", "forward: " (dense model) or
// "forward moe: " (mixture-of-experts model).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/error.hpp"
#include "halyn/inference/error.hpp"
#include "halyn/inference/tensor.hpp"

namespace halyn_inference::backend::local_gguf {

class LocalGgufBackend {
 public:
  virtual ~LocalGgufBackend() = default;

  // Empties the key/value cache, so the next forward pass starts at
  // position 0. Never fails.
  virtual void clear_kv_cache() = 0;

  // The token ids of `text`, special tokens added.
  virtual halyn_core::Result<std::vector<std::uint32_t>, InferenceError> encode(std::string_view text) const = 0;

  // The text of `ids`, special tokens skipped.
  virtual halyn_core::Result<std::string, InferenceError> decode(std::span<const std::uint32_t> ids) const = 0;

  // Runs the model on `ids` placed from sequence position `position` (0
  // for a fresh prompt), extending the cache, and gives the logits: leading
  // dimension 1, last dimension the vocabulary.
  virtual halyn_core::Result<Tensor, InferenceError> forward(std::span<const std::uint32_t> ids,
                                                             std::size_t position) = 0;

  // The id of "<|endoftext|>" when the vocabulary has it, else of "</s>",
  // else none.
  virtual std::optional<std::uint32_t> eos_token_id() const = 0;

  // The id of one token text, or none.
  virtual std::optional<std::uint32_t> token_id(std::string_view text) const = 0;
};

}  // namespace halyn_inference::backend::local_gguf
