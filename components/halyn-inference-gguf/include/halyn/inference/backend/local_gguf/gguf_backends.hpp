// The in-process GGUF runtime behind the local text and embedding backends.
//
// A model directory holds "model.gguf" and "tokenizer.json"; `load` reads
// both through the `FileSystem` seam and maps the weights. A file that is
// missing or cannot be read fails with "io error: {}", a malformed model
// with "inference failed: tensor: {detail}", a tokenizer this cannot read
// with "tokenization error: {detail}", so that a damaged cache file is an
// error the engine can act on (purge and fetch again), never a crash.
//
// The device preference is taken for what the engine passes on every
// platform; this build computes on the CPU only and says so in one DEBUG
// line per load. Each backend owns its own worker threads (see
// transformer.hpp) and joins them when dropped.
//
// Thread-safety: a backend is used by one caller at a time, which the
// engine guarantees by holding the model exclusively; `forward` and the
// embedding calls block their calling thread while the workers compute, so
// callers on the runtime reach them through `run_blocking`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "halyn/core/error.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/inference/backend/embedding_backend.hpp"
#include "halyn/inference/backend/local_gguf/tokenizer.hpp"
#include "halyn/inference/backend/local_gguf/transformer.hpp"
#include "halyn/inference/backend/local_gguf_backend.hpp"
#include "halyn/inference/error.hpp"

namespace halyn_inference::backend::local_gguf {

// The engine's device preference: two words passed through unchanged (0, 0
// when none is configured).
struct DevicePreference {
  std::array<std::uint64_t, 2> words{};
};

struct GgufLoadOptions {
  // Threads of the model's pool, the caller included; 0: the hardware threads.
  std::size_t threads = 0;
  // A key/value cache smaller than the model's context length.
  std::optional<std::size_t> context_cap;
  // The file system the files are read through; the process's own when null.
  halyn_core::FileSystem* file_system = nullptr;
};

class GgufTextBackend final : public LocalGgufBackend {
 public:
  static halyn_core::Result<std::unique_ptr<GgufTextBackend>, InferenceError> load(
      const std::filesystem::path& directory, DevicePreference device, GgufLoadOptions options = {});

  void clear_kv_cache() override;
  halyn_core::Result<std::vector<std::uint32_t>, InferenceError> encode(std::string_view text) const override;
  halyn_core::Result<std::string, InferenceError> decode(std::span<const std::uint32_t> ids) const override;
  halyn_core::Result<Tensor, InferenceError> forward(std::span<const std::uint32_t> ids,
                                                     std::size_t position) override;
  std::optional<std::uint32_t> eos_token_id() const override;
  std::optional<std::uint32_t> token_id(std::string_view text) const override;

  const Transformer& model() const { return *model_; }

 private:
  GgufTextBackend(Tokenizer tokenizer, std::unique_ptr<Transformer> model);
  Tokenizer tokenizer_;
  std::unique_ptr<Transformer> model_;
};

class GgufEmbeddingBackend final : public EmbeddingBackend {
 public:
  static halyn_core::Result<std::unique_ptr<GgufEmbeddingBackend>, InferenceError> load(
      const std::filesystem::path& directory, DevicePreference device, GgufLoadOptions options = {});

  // "Instruct: {instruction}\nQuery: {text}" embedded as by `embed_one`.
  halyn_core::Result<std::vector<float>, InferenceError> embed_query(std::string_view text,
                                                                     std::string_view instruction) override;
  // The text encoded with special tokens added and run once on an empty
  // cache; the final-normalised hidden state of its last token, scaled to
  // unit length.
  halyn_core::Result<std::vector<float>, InferenceError> embed_one(std::string_view text) override;

 private:
  GgufEmbeddingBackend(Tokenizer tokenizer, std::unique_ptr<Transformer> model);
  Tokenizer tokenizer_;
  std::unique_ptr<Transformer> model_;
};

}  // namespace halyn_inference::backend::local_gguf
