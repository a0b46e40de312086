// What the engine's candidate dispatch reaches outside itself, behind seams
// so that tests record what is asked and script what is answered: the model
// store's part of local preparation (`LocalModelFiles`), the load of an
// in-process model (`GgufLoader`), and the execution of a prepared remote
// request (`RemoteExecutor`).
//
// Thread-safety: implementations must allow calls from any thread at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/error.hpp"
#include "halyn/inference/backend/local_gguf/gguf_loader.hpp"
#include "halyn/inference/error.hpp"
#include "halyn/inference/gguf_models/model_registry.hpp"
#include "halyn/inference/protocol/api_records.hpp"
#include "halyn/inference/registry/unified_registry.hpp"
#include "halyn/inference/remote/request_preparation.hpp"
#include "halyn/inference/schema/model_schema.hpp"

namespace halyn_inference {

class LocalModelFiles {
 public:
  virtual ~LocalModelFiles() = default;
  // The directory of the in-process model `name` (the legacy GGUF
  // registry's), its files made present first; the registry's error as it is.
  virtual boost::asio::awaitable<halyn_core::Result<std::filesystem::path, InferenceError>> ensure_model(
      std::string name) = 0;
  // Removes the cached files of `directory` that fail their checks; answers
  // how many were removed.
  virtual std::uint64_t purge_corrupt_cache_files(const std::filesystem::path& directory) = 0;
  // The directory of the MLX model `row` of `registry`, made present by the
  // registry's local preparation (its own folder, the hub cache's snapshot,
  // or a download). `registry` must stay live until it ends.
  virtual boost::asio::awaitable<halyn_core::Result<std::filesystem::path, InferenceError>> prepare_mlx(
      const registry::UnifiedRegistry& registry, const schema::ModelSchema& row) = 0;
};

// The model store's own: `registry`'s downloads, the download layer's purge
// and the registry's materialisation.
std::shared_ptr<LocalModelFiles> store_model_files(std::shared_ptr<const gguf_models::ModelRegistry> registry);

class RemoteExecutor {
 public:
  virtual ~RemoteExecutor() = default;
  // Sends `prepared` for `row`, which stays live until it ends.
  virtual boost::asio::awaitable<halyn_core::Result<protocol::ApiResponse, InferenceError>> execute(
      remote::PreparedRequest prepared, const schema::ModelSchema& row, remote::RetryObserver observer) = 0;
};

// `remote::execute_prepared`: the remote client with its span.
std::shared_ptr<RemoteExecutor> remote_client_executor();

}  // namespace halyn_inference
