// The older fixed list of local GGUF text models the in-process backend runs
// (`ModelRegistry`), and the way each is made present:
// `<models dir>/<model name>/model.gguf` and `<models dir>/<model name>/tokenizer.json`,
// each a link into the hub cache or, where links cannot be made, a copy
// published through "<name>.download.partial".
//
// The list mirrors the built-in catalog's "qwen/" rows (legacy_gguf_specs);
// the engine builds it from the catalog when it makes the registry.
//
// What stays true: both files usable means no lock and no download; a
// download holds the model's download lock (keyed by the model's name, shared
// with the materialisation's map) and re-checks both files after taking it,
// so two callers fetch each file once. A cached file that is not usable is
// fetched again before it is installed.
//
// Thread-safety: any number of calls at once from any tasks; the registry
// never changes after construction and must outlive its calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/error.hpp"
#include "halyn/inference/error.hpp"
#include "halyn/inference/registry/materialise.hpp"
#include "halyn/inference/schema/model_schema.hpp"

namespace halyn_inference::gguf_models {

// One known model. The two numbers and the flag are carried into
// `ModelInfo` unchanged; from a catalog row they are its context length, its
// maximum output tokens (0 when unset) and whether it is an embedding model
// (it can embed and cannot generate).
struct ModelSpec {
  std::string name;
  std::string weights_repo;
  std::string weights_file;
  std::string tokenizer_repo;
  std::uint64_t context_length = 0;
  std::uint64_t max_output_tokens = 0;
  // Megabytes of memory the model needs.
  std::uint64_t memory_mb = 0;
  bool embedding = false;
};

// One row of `list_models`: the model's entry, and whether its weights are there.
struct ModelInfo : ModelSpec {
  // "model.gguf" exists in the model directory (links followed); the
  // tokenizer is not looked at.
  bool downloaded = false;
};

// The model entries of the catalog's "local" rows whose ids begin with "qwen/", in
// catalog order: name, weights repository and file, tokenizer repository;
// memory from the row's `ram_mb`, else its `size_mb`.
std::vector<ModelSpec> legacy_gguf_specs(const std::vector<schema::ModelSchema>& catalog);

class ModelRegistry {
 public:
  // `options` supplies the download client, the link seam and the file
  // system (its `hub_api_base` and `runner` are not used here).
  ModelRegistry(std::filesystem::path models_dir, std::vector<ModelSpec> specs,
                registry::LocalStoreOptions options = {});

  // The first entry whose name equals `name` with ASCII letters folded.
  const ModelSpec* find_spec(std::string_view name) const;
  std::vector<ModelInfo> list_models() const;
  // The model directory once both files are usable. Failures: "model not
  // found: {}", "io error: {}", or a download error.
  boost::asio::awaitable<halyn_core::Result<std::filesystem::path, InferenceError>> ensure_model(std::string name) const;

  // One file fetched into the hub cache (again when the cached copy is not
  // usable) and linked or copied to `dest`.
  boost::asio::awaitable<halyn_core::Result<void, InferenceError>> download_file(std::string repo, std::string file,
                                                                                std::filesystem::path dest) const;

 private:
  std::filesystem::path models_dir_;
  std::vector<ModelSpec> specs_;
  registry::LocalStoreOptions options_;
};

}  // namespace halyn_inference::gguf_models
