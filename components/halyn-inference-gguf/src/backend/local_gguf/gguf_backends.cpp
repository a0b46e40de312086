#include "halyn/inference/backend/local_gguf/gguf_backends.hpp"

#include <cmath>

#include <fmt/format.h>

#include "halyn/core/log.hpp"

namespace halyn_inference::backend::local_gguf {

namespace {

constexpr std::string_view kLocalGgufTarget = "halyn_inference::backend::local_gguf";

struct LoadedDirectory {
  Tokenizer tokenizer;
  std::unique_ptr<Transformer> model;
};

halyn_core::Result<LoadedDirectory, InferenceError> load_directory(const std::filesystem::path& directory,
                                                                   DevicePreference device,
                                                                   const GgufLoadOptions& options) {
  halyn_core::FileSystem& fs = options.file_system ? *options.file_system : halyn_core::default_file_system();
  HALYN_ASSIGN_OR_RETURN(GgufFile file, GgufFile::open(fs, directory / "model.gguf"));
  HALYN_ASSIGN_OR_RETURN(Tokenizer tokenizer, Tokenizer::load(fs, directory / "tokenizer.json"));
  TransformerOptions model_options;
  model_options.threads = options.threads;
  model_options.context_cap = options.context_cap;
  HALYN_ASSIGN_OR_RETURN(std::unique_ptr<Transformer> model, Transformer::load(std::move(file), model_options));
  halyn_core::log::debug(kLocalGgufTarget, "device preference accepted; the model runs on the CPU",
                         {{"model_dir", directory.string()},
                          {"device", fmt::format("{:#x}:{:#x}", device.words[0], device.words[1])},
                          {"threads", model->threads()}});
  return LoadedDirectory{std::move(tokenizer), std::move(model)};
}

}  // namespace

halyn_core::Result<std::unique_ptr<GgufTextBackend>, InferenceError> GgufTextBackend::load(
    const std::filesystem::path& directory, DevicePreference device, GgufLoadOptions options) {
  HALYN_ASSIGN_OR_RETURN(LoadedDirectory loaded, load_directory(directory, device, options));
  return std::unique_ptr<GgufTextBackend>(new GgufTextBackend(std::move(loaded.tokenizer), std::move(loaded.model)));
}

GgufTextBackend::GgufTextBackend(Tokenizer tokenizer, std::unique_ptr<Transformer> model)
    : tokenizer_(std::move(tokenizer)), model_(std::move(model)) {}

void GgufTextBackend::clear_kv_cache() { model_->clear_kv_cache(); }

halyn_core::Result<std::vector<std::uint32_t>, InferenceError> GgufTextBackend::encode(std::string_view text) const {
  return tokenizer_.encode(text, true);
}

halyn_core::Result<std::string, InferenceError> GgufTextBackend::decode(std::span<const std::uint32_t> ids) const {
  return tokenizer_.decode(ids, true);
}

halyn_core::Result<Tensor, InferenceError> GgufTextBackend::forward(std::span<const std::uint32_t> ids,
                                                                    std::size_t position) {
  HALYN_ASSIGN_OR_RETURN(std::vector<float> logits, model_->forward(ids, position));
  const std::size_t vocab = logits.size();
  auto tensor = Tensor::from_f32({1, vocab}, std::move(logits));
  if (!tensor) return std::unexpected(InferenceError::inference_failed("tensor: " + tensor.error().message));
  return std::move(*tensor);
}

std::optional<std::uint32_t> GgufTextBackend::eos_token_id() const { return tokenizer_.eos_token_id(); }

std::optional<std::uint32_t> GgufTextBackend::token_id(std::string_view text) const {
  return tokenizer_.token_id(text);
}

halyn_core::Result<std::unique_ptr<GgufEmbeddingBackend>, InferenceError> GgufEmbeddingBackend::load(
    const std::filesystem::path& directory, DevicePreference device, GgufLoadOptions options) {
  HALYN_ASSIGN_OR_RETURN(LoadedDirectory loaded, load_directory(directory, device, options));
  return std::unique_ptr<GgufEmbeddingBackend>(
      new GgufEmbeddingBackend(std::move(loaded.tokenizer), std::move(loaded.model)));
}

GgufEmbeddingBackend::GgufEmbeddingBackend(Tokenizer tokenizer, std::unique_ptr<Transformer> model)
    : tokenizer_(std::move(tokenizer)), model_(std::move(model)) {}

halyn_core::Result<std::vector<float>, InferenceError> GgufEmbeddingBackend::embed_query(
    std::string_view text, std::string_view instruction) {
  return embed_one(fmt::format("Instruct: {}\nQuery: {}", instruction, text));
}

halyn_core::Result<std::vector<float>, InferenceError> GgufEmbeddingBackend::embed_one(std::string_view text) {
  HALYN_ASSIGN_OR_RETURN(std::vector<std::uint32_t> ids, tokenizer_.encode(text, true));
  model_->clear_kv_cache();
  HALYN_ASSIGN_OR_RETURN(std::vector<float> hidden, model_->hidden_state(ids, 0));
  double norm = 0;
  for (float v : hidden) norm += static_cast<double>(v) * v;
  norm = std::sqrt(norm);
  // A zero vector has no direction to keep; it is answered as it is.
  if (norm > 0) {
    for (float& v : hidden) v = static_cast<float>(v / norm);
  }
  return hidden;
}

}  // namespace halyn_inference::backend::local_gguf
