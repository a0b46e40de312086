#include "halyn/inference/gguf_models/model_registry.hpp"

#include <fmt/format.h>

#include "halyn/core/log.hpp"
#include "halyn/core/text.hpp"
#include "halyn/inference/download/download.hpp"
#include "halyn/inference/download/download_client.hpp"
#include "halyn/inference/download/hub_client.hpp"
#include "halyn/inference/hf_cache/hf_cache.hpp"
#include "halyn/inference/registry/model_directory.hpp"
#include "registry/file_copy.hpp"
#include "halyn/inference/registry/file_probe.hpp"

namespace halyn_inference::gguf_models {

namespace {

constexpr std::string_view kModelsLogTarget = "halyn_inference::models";

}  // namespace

std::vector<ModelSpec> legacy_gguf_specs(const std::vector<schema::ModelSchema>& catalog) {
  std::vector<ModelSpec> specs;
  for (const schema::ModelSchema& row : catalog) {
    if (!row.id.starts_with("qwen/")) continue;
    const auto* local = std::get_if<schema::ModelSource::Local>(&row.source);
    if (local == nullptr) continue;
    const bool embeds = row.has_capability(schema::ModelCapability::embed);
    const bool generates = row.has_capability(schema::ModelCapability::generate);
    specs.push_back(ModelSpec{row.name, local->hf_repo, local->hf_filename, local->tokenizer_repo,
                              row.context_length, row.max_output_tokens.value_or(0),
                              row.cost.ram_mb.value_or(row.cost.size_mb.value_or(0)), embeds && !generates});
  }
  return specs;
}

ModelRegistry::ModelRegistry(std::filesystem::path models_dir, std::vector<ModelSpec> specs,
                             registry::LocalStoreOptions options)
    : models_dir_(std::move(models_dir)), specs_(std::move(specs)), options_(std::move(options)) {}

const ModelSpec* ModelRegistry::find_spec(std::string_view name) const {
  for (const ModelSpec& spec : specs_) {
    if (halyn_core::ascii_iequals(spec.name, name)) return &spec;
  }
  return nullptr;
}

std::vector<ModelInfo> ModelRegistry::list_models() const {
  std::vector<ModelInfo> infos;
  for (const ModelSpec& spec : specs_) {
    const auto dir = registry::model_directory(models_dir_, spec.name);
    const bool downloaded = dir && registry::detail::exists(*options_.fs, *dir / "model.gguf");
    infos.push_back(ModelInfo{spec, downloaded});
  }
  return infos;
}

boost::asio::awaitable<halyn_core::Result<std::filesystem::path, InferenceError>> ModelRegistry::ensure_model(
    std::string name) const {
  halyn_core::FileSystem& fs = *options_.fs;
  const ModelSpec* spec = find_spec(name);
  if (spec == nullptr) co_return std::unexpected(InferenceError::model_not_found(name));
  const auto dir = registry::model_directory(models_dir_, spec->name);
  if (!dir) {
    co_return std::unexpected(InferenceError::inference_failed(
        fmt::format("model name `{}` is not a single safe path component", spec->name)));
  }
  const std::filesystem::path weights = *dir / "model.gguf";
  const std::filesystem::path tokenizer = *dir / "tokenizer.json";
  if (download::cache_file_usable(weights, fs) && download::cache_file_usable(tokenizer, fs)) co_return *dir;

  const download::ModelLockGuard guard = co_await download::acquire_model_lock(spec->name);
  if (auto made = halyn_core::create_directories(fs, *dir, 0777); !made) {
    co_return std::unexpected(InferenceError::io(made.error()));
  }
  if (!download::cache_file_usable(weights, fs)) {
    halyn_core::log::info(kModelsLogTarget, "downloading model weights",
                          {{"model", spec->name}, {"repo", spec->weights_repo}});
    HALYN_CO_TRY(co_await download_file(spec->weights_repo, spec->weights_file, weights));
  }
  if (!download::cache_file_usable(tokenizer, fs)) {
    halyn_core::log::info(kModelsLogTarget, "downloading tokenizer",
                          {{"model", spec->name}, {"repo", spec->tokenizer_repo}});
    HALYN_CO_TRY(co_await download_file(spec->tokenizer_repo, "tokenizer.json", tokenizer));
  }
  co_return *dir;
}

boost::asio::awaitable<halyn_core::Result<void, InferenceError>> ModelRegistry::download_file(
    std::string repo, std::string file, std::filesystem::path dest) const {
  halyn_core::FileSystem& fs = *options_.fs;
  auto http = options_.http_client ? options_.http_client() : download::model_download_client();
  if (!http) co_return std::unexpected(InferenceError::download_failed(http.error().message));
  download::HubClient hub(hf_cache::api(fs), std::move(*http), fs);
  auto cached = co_await hub.get(repo, file);
  if (!cached) co_return std::unexpected(InferenceError::download_failed(fmt::format("{}: {}", file, cached.error())));
  std::filesystem::path path = std::move(*cached);
  if (!download::cache_file_usable(path, fs)) {
    auto again = co_await hub.download(repo, file);
    if (!again) co_return std::unexpected(InferenceError::download_failed(fmt::format("{}: {}", file, again.error())));
    path = std::move(*again);
    if (!download::cache_file_usable(path, fs)) {
      co_return std::unexpected(InferenceError::download_failed(
          fmt::format("{}: re-download produced an unusable file at {}", file, path.string())));
    }
  }
  if (download::cache_file_usable(dest, fs)) co_return halyn_core::Result<void, InferenceError>{};
  (void)fs.remove(halyn_core::kWorkingDirectory, dest);
  if (options_.install.symlink(path, dest) == 0) co_return halyn_core::Result<void, InferenceError>{};

  std::filesystem::path partial = dest;
  partial.replace_extension("download.partial");
  (void)fs.remove(halyn_core::kWorkingDirectory, partial);
  if (auto copied = registry::detail::copy_file_synced(fs, path, partial); !copied) {
    (void)fs.remove(halyn_core::kWorkingDirectory, partial);
    co_return std::unexpected(InferenceError::download_failed(
        fmt::format("copy to {}: {}", partial.string(), copied.error().message)));
  }
  if (auto renamed = fs.rename(halyn_core::kWorkingDirectory, partial, halyn_core::kWorkingDirectory, dest);
      !renamed) {
    (void)fs.remove(halyn_core::kWorkingDirectory, partial);
    co_return std::unexpected(
        InferenceError::download_failed(fmt::format("install to {}: {}", dest.string(), renamed.error().message)));
  }
  (void)halyn_core::sync_parent_directory(fs, dest);
  co_return halyn_core::Result<void, InferenceError>{};
}

}  // namespace halyn_inference::gguf_models
