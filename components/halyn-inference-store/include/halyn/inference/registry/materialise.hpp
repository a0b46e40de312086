// Making a local model physically present on disk and answering the
// directory a backend loads it from (`ensure_local`).
//
// Three layouts are served:
// - "local" rows: a GGUF model directory holding "model.gguf" (whatever the
//   weight file is called in its repository) and "tokenizer.json";
// - "mlx" and "managed_vllm_mlx" rows: the files of a hub snapshot:
//   "config.json", tokenizer assets, "tokenizer_config.json" and the weights
//   (one file, the row's named file, or the shards an index lists);
// - such rows with an image or video generation capability: every file the
//   repository lists (the diffusers layout).
//
// What stays true:
// - A complete model directory, or a complete hub snapshot, is answered
//   without any request and without an event. Otherwise every file is tested
//   before it is fetched, so an interrupted download resumes with the first
//   missing file.
// - Calls for one model (by id or by name) are serialised by the model's
//   download lock (download.hpp), held from before the reuse test until the
//   last event; calls for different models share nothing but the hub cache
//   and the provenance file.
// - Every file that came over the network is recorded in the provenance
//   file (retire/provenance.hpp), also when the attempt fails.
// - Names from outside never leave the model directory: a row name must be
//   one safe path component, and a listed name, a shard name or the row's
//   weight file must be a relative name without "." or ".." components (see
//   download::is_safe_repo_file_name).
//
// Events, in order: `Started`, the file events, then `Ready` or `Failed`;
// a disk-space refusal is `Failed` alone. An abandoned call (its coroutine
// cancelled at a wait) releases the lock and emits neither `Ready` nor
// `Failed`; files already installed stay.
//
// Thread-safety: any number of calls at once from any tasks. The registry
// must outlive every call made on it and not change meanwhile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/error.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/process.hpp"
#include "halyn/http/client.hpp"
#include "halyn/inference/download/download.hpp"
#include "halyn/inference/download/download_client.hpp"
#include "halyn/inference/download/hub_client.hpp"
#include "halyn/inference/error.hpp"
#include "halyn/inference/registry/hub_file_install.hpp"
#include "halyn/inference/registry/unified_registry.hpp"

namespace halyn_inference::registry {

// Builds the HTTP client of hub downloads and listings, or says why not.
using DownloadClientFactory =
    std::function<halyn_core::Result<std::shared_ptr<halyn_http::HttpClient>, InferenceError>()>;

// What a materialisation reaches outside itself. Named, never built in the
// statement that awaits it.
struct LocalStoreOptions {
  // The hub's public API base for repository listings; HF_ENDPOINT, which
  // moves downloads, does not move it.
  std::string hub_api_base = std::string(download::kDefaultHubEndpoint);
  // download::model_download_client; tests hand in their own.
  DownloadClientFactory http_client = download::model_download_client;
  InstallSeams install;
  halyn_core::ProcessRunner* runner = &halyn_core::default_process_runner();  // runs "df"
  halyn_core::FileSystem* fs = &halyn_core::default_file_system();
};

using PathResult = halyn_core::Result<std::filesystem::path, InferenceError>;
using VoidResult = halyn_core::Result<void, InferenceError>;

// The directory to load the model named by `id` (a row id, else a row name)
// from, made present first when needed.
boost::asio::awaitable<PathResult> ensure_local(const UnifiedRegistry& registry, std::string id,
                                                const LocalStoreOptions& options);

// `ensure_local` once the progress sink is made.
boost::asio::awaitable<PathResult> acquire_and_ensure(const UnifiedRegistry& registry, std::string id,
                                                      const download::ProgressSink& sink,
                                                      const LocalStoreOptions& options);

// The directory of a model that is already complete on disk: its model
// directory, or (MLX) the current snapshot of its repository in the hub cache.
std::optional<std::filesystem::path> try_reuse_local(const UnifiedRegistry& registry, const schema::ModelSchema& row,
                                                     halyn_core::FileSystem& fs);

// The downloads themselves, inside the lock, after `Started`.
boost::asio::awaitable<PathResult> ensure_local_inner(const UnifiedRegistry& registry, std::string id,
                                                      const download::ProgressSink& sink,
                                                      const LocalStoreOptions& options);

// One file of a hub repository made present at `dest`: nothing when it is
// usable already; else fetched into the hub cache (noted for provenance when
// it came over the network) and installed. A fetch failure reads
// "model download failed: {file}: {the client's text}".
boost::asio::awaitable<VoidResult> download_file(std::string repo, std::string file, std::filesystem::path dest,
                                                 const LocalStoreOptions& options);

// Every file the repository lists (but dot-files and ".md" files) present
// under `dir`, numbered 1 to N in the events. A listing past its cap (64 MiB)
// fails at once.
boost::asio::awaitable<VoidResult> download_repo_snapshot(std::string repo, std::filesystem::path dir,
                                                          const download::ProgressSink& sink,
                                                          const LocalStoreOptions& options);

// The tokenizer asset candidates the repository has, unless one is present
// already; never fails.
boost::asio::awaitable<void> download_tokenizer_assets(std::string repo, std::filesystem::path dir,
                                                       const download::ProgressSink& sink,
                                                       const LocalStoreOptions& options);

// "tokenizer_2/tokenizer.json" from its base model, for the one model that
// needs it and only when it is missing.
boost::asio::awaitable<VoidResult> ensure_auxiliary_mlx_files(std::string name, std::string repo,
                                                              std::filesystem::path dir,
                                                              const LocalStoreOptions& options);

// Emits `FileStarted` with `total` 0.
void emit_file(const download::ProgressSink& sink, std::string_view label, std::uint32_t index, std::uint64_t size);

}  // namespace halyn_inference::registry
