// A byte-level BPE tokenizer read from a Hugging Face `tokenizer.json`.
//
// The components read are those the Qwen3 files use: normalizers "NFC" and
// "Sequence"; pre-tokenizers "Split" (an Oniguruma regular expression or a
// literal string, behaviours "Isolated" and "Removed"), "ByteLevel" and
// "Sequence"; the "BPE" model with merges written as "a b" or ["a", "b"];
// post-processors "ByteLevel" and "TemplateProcessing" (and a "Sequence" of
// them); the "ByteLevel" decoder. Any other component type fails the load
// with "tokenization error: unsupported tokenizer component {type}".
//
// Encoding: added tokens (special or not) are found in the raw text first,
// leftmost and longest, through a byte trie over their texts (so a file with
// thousands of them costs no more per byte than one with a few); the text between them is normalised, pre-tokenised,
// mapped to byte-level characters and merged by rank. Adding special tokens
// means applying the post-processor's template. Decoding maps ids back to
// tokens (special ones skipped on request; ids outside the vocabulary are
// skipped, as the reference reader does), then bytes, then text with
// malformed UTF-8 replaced by U+FFFD.
//
// Thread-safety: a loaded tokenizer may be used from several threads at
// once; its word cache is guarded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/error.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/inference/error.hpp"

namespace halyn_inference::backend::local_gguf {

class Tokenizer {
 public:
  // Reads `path`: the io error when it cannot be read, the tokenization
  // error when its content is not a tokenizer this reads.
  static halyn_core::Result<Tokenizer, InferenceError> load(halyn_core::FileSystem& fs,
                                                            const std::filesystem::path& path);
  static halyn_core::Result<Tokenizer, InferenceError> from_json(std::string_view text);

  Tokenizer(Tokenizer&&) noexcept;
  Tokenizer& operator=(Tokenizer&&) noexcept;
  ~Tokenizer();

  halyn_core::Result<std::vector<std::uint32_t>, InferenceError> encode(std::string_view text,
                                                                        bool add_special_tokens) const;
  halyn_core::Result<std::string, InferenceError> decode(std::span<const std::uint32_t> ids,
                                                         bool skip_special_tokens) const;

  // The id of a token text, looked up in the vocabulary and the added tokens.
  std::optional<std::uint32_t> token_id(std::string_view token) const;
  // "<|endoftext|>", else "</s>", else none.
  std::optional<std::uint32_t> eos_token_id() const;
  // One more than the largest id the tokenizer knows.
  std::uint32_t vocab_size() const;

  struct State;

 private:
  explicit Tokenizer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace halyn_inference::backend::local_gguf
