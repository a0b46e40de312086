#include "halyn/inference/registry/materialise.hpp"

#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/record.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/core/text.hpp"
#include "halyn/http/status.hpp"
#include "halyn/inference/hf_cache/hf_cache.hpp"
#include "halyn/inference/registry/model_directory.hpp"
#include "halyn/inference/registry/snapshot_layout.hpp"
#include "halyn/inference/provenance/provenance.hpp"
#include "halyn/inference/registry/file_probe.hpp"
#include "halyn/inference/registry/log_target.hpp"
#include "halyn/inference/reply_caps.hpp"

namespace halyn_inference::registry {

namespace {

using detail::kLogTarget;
using download::ProgressSink;

constexpr std::string_view kFluxBaseRepo = "Freepik/flux.1-lite-8B";
constexpr std::string_view kAuxiliaryFile = "tokenizer_2/tokenizer.json";
constexpr std::string_view kTokenizerCandidates[] = {"tokenizer.json", "vocab.json",      "merges.txt",
                                                     "tokenizer.model", "tokenizer.vocab", "vocab.txt"};

struct Sibling {
  std::string rfilename;
};
struct RepoInfo {
  std::vector<Sibling> siblings;
};

const auto& json_record(std::type_identity<Sibling>) {
  using halyn_core::json::field;
  static const halyn_core::json::Record<Sibling> record("Sibling", {field("rfilename", &Sibling::rfilename)});
  return record;
}
const auto& json_record(std::type_identity<RepoInfo>) {
  using halyn_core::json::field;
  static const halyn_core::json::Record<RepoInfo> record("RepoInfo", {field("siblings", &RepoInfo::siblings)});
  return record;
}

// The repository and named weight file of an MLX row, of either type.
struct MlxSource {
  std::string repo;
  std::optional<std::string> weight_file;
};

std::optional<MlxSource> mlx_source(const schema::ModelSchema& row) {
  if (const auto* mlx = std::get_if<schema::ModelSource::Mlx>(&row.source)) {
    return MlxSource{mlx->hf_repo, mlx->hf_weight_file};
  }
  if (const auto* managed = std::get_if<schema::ModelSource::ManagedVllmMlx>(&row.source)) {
    return MlxSource{managed->hf_repo, managed->hf_weight_file};
  }
  return std::nullopt;
}

const schema::ModelSchema* lookup(const UnifiedRegistry& registry, std::string_view id) {
  const schema::ModelSchema* row = registry.get(id);
  return row != nullptr ? row : registry.find_by_name(id);
}

// The row's model directory, refused before anything touches the disk when
// its name is not one safe path component.
PathResult checked_model_dir(const UnifiedRegistry& registry, const schema::ModelSchema& row) {
  if (auto dir = model_directory(registry.models_dir, row.name)) return std::move(*dir);
  return std::unexpected(InferenceError::inference_failed(
      fmt::format("model name `{}` is not a single safe path component", row.name)));
}

InferenceError unsafe_name(std::string_view repo, std::string_view name) {
  return InferenceError::download_failed(fmt::format("{}: refusing unsafe repository file name \"{}\"", repo, name));
}

VoidResult create_directory_tree(halyn_core::FileSystem& fs, const std::filesystem::path& dir) {
  if (auto made = halyn_core::create_directories(fs, dir, 0777); !made) {
    return std::unexpected(InferenceError::io(made.error()));
  }
  return {};
}

halyn_core::Result<std::shared_ptr<halyn_http::HttpClient>, InferenceError> build_client(
    const LocalStoreOptions& options) {
  return options.http_client ? options.http_client() : download::model_download_client();
}

void log_info(std::string_view message, std::vector<halyn_core::log::Field> fields) {
  halyn_core::log::info(kLogTarget, message, std::move(fields));
}

// The GGUF sequence: "model.gguf" and "tokenizer.json" from two repositories.
boost::asio::awaitable<PathResult> ensure_gguf(const schema::ModelSchema& row, const schema::ModelSource::Local& source,
                                               std::filesystem::path dir, std::uint64_t size,
                                               const ProgressSink& sink, const LocalStoreOptions& options) {
  halyn_core::FileSystem& fs = *options.fs;
  const std::filesystem::path weights = dir / "model.gguf";
  const std::filesystem::path tokenizer = dir / "tokenizer.json";
  const bool have_weights = download::cache_file_usable(weights, fs);
  const bool have_tokenizer = download::cache_file_usable(tokenizer, fs);
  if (have_weights && have_tokenizer) co_return dir;
  if (source.hf_repo.empty()) {
    std::vector<std::string> missing;
    if (!have_weights) missing.emplace_back("model.gguf");
    if (!have_tokenizer) missing.emplace_back("tokenizer.json");
    co_return std::unexpected(InferenceError::inference_failed(fmt::format(
        "{}: discovered on disk at {} but not loadable — the GGUF backend reads `model.gguf` and `tokenizer.json` "
        "from the model directory, and this one is missing {}. Rename the weight file to `model.gguf` and add the "
        "tokenizer, or register the model against its HuggingFace repo so HALYN can fetch both.",
        row.name, dir.string(), fmt::join(missing, " and "))));
  }
  if (!download::is_safe_repo_file_name(source.hf_filename)) {
    co_return std::unexpected(unsafe_name(source.hf_repo, source.hf_filename));
  }
  HALYN_CO_TRY(create_directory_tree(fs, dir));
  if (!have_weights) {
    log_info("downloading model weights", {{"model", row.name}, {"repo", source.hf_repo}});
    sink.emit(download::FileStarted{1, 2, size, "model weights"});
    HALYN_CO_TRY(co_await download_file(source.hf_repo, source.hf_filename, weights, options));
    sink.emit(download::FileFinished{"model weights"});
  }
  if (!download::cache_file_usable(tokenizer, fs)) {
    log_info("downloading tokenizer", {{"model", row.name}, {"repo", source.tokenizer_repo}});
    sink.emit(download::FileStarted{2, 2, 0, "tokenizer"});
    HALYN_CO_TRY(co_await download_file(source.tokenizer_repo, "tokenizer.json", tokenizer, options));
    sink.emit(download::FileFinished{"tokenizer"});
  }
  co_return dir;
}

// The shards an index lists, fetched one by one (step e's fallback).
boost::asio::awaitable<VoidResult> fetch_shards(const std::string& repo, const std::filesystem::path& dir,
                                                const ProgressSink& sink, const LocalStoreOptions& options) {
  halyn_core::FileSystem& fs = *options.fs;
  const std::filesystem::path index = dir / "model.safetensors.index.json";
  HALYN_CO_TRY(co_await download_file(repo, "model.safetensors.index.json", index, options));
  auto fd = halyn_core::open_regular_file(fs, halyn_core::kWorkingDirectory, index, O_RDONLY | O_CLOEXEC);
  if (!fd) co_return std::unexpected(InferenceError::io(fd.error()));
  auto text = halyn_core::read_to_end(fs, fd->get());
  if (!text) co_return std::unexpected(InferenceError::io(text.error()));
  auto parsed = halyn_core::json::parse(*text);
  if (!parsed) co_return std::unexpected(InferenceError::inference_failed("parse index: " + parsed.error().message));
  const auto map = parsed->find("weight_map");
  if (map == parsed->end() || !map->is_object()) co_return VoidResult{};
  // Distinct names, in the order first seen.
  std::vector<std::string> shards;
  std::set<std::string> seen;
  for (const auto& value : *map) {
    if (value.is_string() && seen.insert(value.get<std::string>()).second) shards.push_back(value.get<std::string>());
  }
  for (const std::string& shard : shards) {
    if (!download::is_safe_repo_file_name(shard)) co_return std::unexpected(unsafe_name(repo, shard));
  }
  const auto total = static_cast<std::uint32_t>(shards.size());
  for (std::uint32_t i = 1; i <= total; ++i) {
    const std::string& shard = shards[i - 1];
    const std::filesystem::path dest = dir / shard;
    if (download::cache_file_usable(dest, fs)) continue;
    HALYN_CO_TRY(create_directory_tree(fs, dest.parent_path()));
    log_info("downloading weight shard", {{"file", shard}});
    const std::string label = fmt::format("weights part {}", i);
    sink.emit(download::FileStarted{i, total, 0, label});
    HALYN_CO_TRY(co_await download_file(repo, shard, dest, options));
    sink.emit(download::FileFinished{label});
  }
  co_return VoidResult{};
}

// The MLX sequence, for "mlx" and "managed_vllm_mlx" rows alike.
boost::asio::awaitable<PathResult> ensure_mlx(const schema::ModelSchema& row, MlxSource source,
                                              std::filesystem::path dir, std::uint64_t size, const ProgressSink& sink,
                                              const LocalStoreOptions& options) {
  halyn_core::FileSystem& fs = *options.fs;
  const bool diffusers = mlx_schema_is_diffusers(row);
  const std::string& repo = source.repo;
  if (mlx_layout_complete(diffusers, dir, fs)) {
    HALYN_CO_TRY(co_await ensure_auxiliary_mlx_files(row.name, repo, dir, options));
    log_info("using managed local MLX model", {{"model", row.name}, {"path", dir.string()}});
    co_return dir;
  }
  if (auto snapshot = latest_huggingface_repo_snapshot(repo, fs); snapshot && mlx_layout_complete(diffusers, *snapshot, fs)) {
    HALYN_CO_TRY(co_await ensure_auxiliary_mlx_files(row.name, repo, *snapshot, options));
    log_info("using cached MLX snapshot", {{"model", row.name}, {"path", snapshot->string()}});
    co_return *snapshot;
  }
  HALYN_CO_TRY(create_directory_tree(fs, dir));
  log_info("downloading MLX model", {{"model", row.name}, {"repo", repo}});

  if (diffusers) {
    HALYN_CO_TRY(co_await download_repo_snapshot(repo, dir, sink, options));
    HALYN_CO_TRY(co_await ensure_auxiliary_mlx_files(row.name, repo, dir, options));
    if (!mlx_dir_has_weights(dir, fs)) {
      co_return std::unexpected(
          InferenceError::download_failed(fmt::format("{}: snapshot fetched but no component weights found", repo)));
    }
    log_info("downloaded diffusers model", {{"model", row.name}, {"path", dir.string()}});
    co_return dir;
  }

  emit_file(sink, "config", 0, size);
  HALYN_CO_TRY(co_await download_file(repo, "config.json", dir / "config.json", options));
  co_await download_tokenizer_assets(repo, dir, sink, options);
  if (!download::cache_file_usable(dir / "tokenizer_config.json", fs)) {
    // Not every repository has one; the backend does without.
    (void)co_await download_file(repo, "tokenizer_config.json", dir / "tokenizer_config.json", options);
  }
  if (source.weight_file) {
    const std::string& weight_file = *source.weight_file;
    if (!download::is_safe_repo_file_name(weight_file)) co_return std::unexpected(unsafe_name(repo, weight_file));
    if (!download::cache_file_usable(dir / weight_file, fs)) {
      HALYN_CO_TRY(create_directory_tree(fs, (dir / weight_file).parent_path()));
      emit_file(sink, "model weights", 0, size);
      HALYN_CO_TRY(co_await download_file(repo, weight_file, dir / weight_file, options));
    }
  } else if (!download::cache_file_usable(dir / "model.safetensors", fs)) {
    emit_file(sink, "model weights", 0, size);
    auto single = co_await download_file(repo, "model.safetensors", dir / "model.safetensors", options);
    // A sharded repository has no single file: its index names the parts,
    // and the single file's failure is no longer of interest.
    if (!single) HALYN_CO_TRY(co_await fetch_shards(repo, dir, sink, options));
  }
  HALYN_CO_TRY(co_await ensure_auxiliary_mlx_files(row.name, repo, dir, options));
  const std::vector<std::string> missing = missing_weight_shards(dir, fs);
  if (!missing.empty()) {
    co_return std::unexpected(InferenceError::download_failed(fmt::format(
        "{}: pull finished but {} weight shard(s) are still missing: {}. The download was interrupted; re-run the "
        "pull to resume it.",
        row.name, missing.size(), fmt::join(missing, ", "))));
  }
  if (!mlx_dir_has_weights(dir, fs)) {
    co_return std::unexpected(InferenceError::download_failed(
        fmt::format("{}: pull finished but no usable weights are present under {}", row.name, dir.string())));
  }
  co_return dir;
}

}  // namespace

void emit_file(const ProgressSink& sink, std::string_view label, std::uint32_t index, std::uint64_t size) {
  sink.emit(download::FileStarted{index, 0, size, std::string(label)});
}

boost::asio::awaitable<PathResult> ensure_local(const UnifiedRegistry& registry, std::string id,
                                                const LocalStoreOptions& options) {
  const ProgressSink sink(registry.progress);
  co_return co_await acquire_and_ensure(registry, std::move(id), sink, options);
}

boost::asio::awaitable<PathResult> acquire_and_ensure(const UnifiedRegistry& registry, std::string id,
                                                      const ProgressSink& sink, const LocalStoreOptions& options) {
  const schema::ModelSchema* row = lookup(registry, id);
  if (row == nullptr) co_return std::unexpected(InferenceError::model_not_found(id));
  HALYN_CO_ASSIGN_OR_RETURN(const std::filesystem::path dir, checked_model_dir(registry, *row));
  const std::string name = row->name;
  const std::string row_id = row->id;
  const std::uint64_t size = row->cost.size_mb.value_or(0);

  // Locked on the row's id whatever the caller passed, so a call by name and
  // one by id of the same model share the lock.
  const download::ModelLockGuard guard = co_await download::acquire_model_lock(row_id);
  if (auto reused = try_reuse_local(registry, *row, *options.fs)) co_return std::move(*reused);

  auto measure = [&dir, &size, &options] { return download::check_disk_space(dir, size, *options.runner, *options.fs); };
  auto space = co_await halyn_core::run_blocking(std::move(measure));
  if (!space) {
    sink.emit(download::Failed{space.error().message});
    co_return std::unexpected(InferenceError::download_failed(space.error().message));
  }
  sink.emit(download::Started{size, name});

  auto downloads = ensure_local_inner(registry, id, sink, options);
  auto [inner, fetched] = co_await provenance::collecting_fetches(std::move(downloads));
  provenance::record_download(registry.state_dir, hf_cache::hub_dir(), row_id, fetched, *options.fs);
  if (inner) {
    sink.emit(download::Ready{name});
  } else {
    sink.emit(download::Failed{inner.error().message});
  }
  co_return std::move(inner);
}

std::optional<std::filesystem::path> try_reuse_local(const UnifiedRegistry& registry, const schema::ModelSchema& row,
                                                     halyn_core::FileSystem& fs) {
  const auto dir = model_directory(registry.models_dir, row.name);
  if (!dir) return std::nullopt;
  if (const auto source = mlx_source(row)) {
    const bool diffusers = mlx_schema_is_diffusers(row);
    if (mlx_layout_complete(diffusers, *dir, fs)) {
      // The inner step fetches the missing file into the model directory.
      if (auxiliary_mlx_files_missing(row.name, source->repo, *dir, fs)) return std::nullopt;
      log_info("using managed local MLX model", {{"model", row.name}, {"path", dir->string()}});
      return dir;
    }
    const auto snapshot = latest_huggingface_repo_snapshot(source->repo, fs);
    if (!snapshot || !mlx_layout_complete(diffusers, *snapshot, fs) ||
        auxiliary_mlx_files_missing(row.name, source->repo, *snapshot, fs)) {
      return std::nullopt;
    }
    log_info("using cached MLX snapshot", {{"model", row.name}, {"path", snapshot->string()}});
    return snapshot;
  }
  if (std::holds_alternative<schema::ModelSource::Local>(row.source)) {
    if (download::cache_file_usable(*dir / "model.gguf", fs) && download::cache_file_usable(*dir / "tokenizer.json", fs)) {
      return dir;
    }
  }
  return std::nullopt;
}

boost::asio::awaitable<PathResult> ensure_local_inner(const UnifiedRegistry& registry, std::string id,
                                                      const ProgressSink& sink, const LocalStoreOptions& options) {
  const schema::ModelSchema* row = lookup(registry, id);
  if (row == nullptr) co_return std::unexpected(InferenceError::model_not_found(id));
  HALYN_CO_ASSIGN_OR_RETURN(std::filesystem::path dir, checked_model_dir(registry, *row));
  const std::uint64_t size = row->cost.size_mb.value_or(0);
  if (auto source = mlx_source(*row)) co_return co_await ensure_mlx(*row, std::move(*source), dir, size, sink, options);
  if (const auto* local = std::get_if<schema::ModelSource::Local>(&row->source)) {
    co_return co_await ensure_gguf(*row, *local, dir, size, sink, options);
  }
  co_return std::unexpected(InferenceError::inference_failed(fmt::format("model {} is not local", id)));
}

boost::asio::awaitable<VoidResult> download_file(std::string repo, std::string file, std::filesystem::path dest,
                                                 const LocalStoreOptions& options) {
  halyn_core::FileSystem& fs = *options.fs;
  if (download::cache_file_usable(dest, fs)) co_return VoidResult{};
  auto http = build_client(options);
  if (!http) co_return std::unexpected(InferenceError::download_failed(http.error().message));
  download::HubClient hub(hf_cache::api(fs), std::move(*http), fs);
  const bool was_cached = download::cached_snapshot_file(hub.cache_dir(), repo, file, fs).has_value();
  auto fetched = co_await hub.get(repo, file);
  if (!fetched) co_return std::unexpected(InferenceError::download_failed(fmt::format("{}: {}", file, fetched.error())));
  if (!was_cached) provenance::note_fetched(repo, file, provenance::snapshot_revision(*fetched));
  co_return install_fetched_file(*fetched, dest, options.install);
}

boost::asio::awaitable<VoidResult> download_repo_snapshot(std::string repo, std::filesystem::path dir,
                                                          const ProgressSink& sink, const LocalStoreOptions& options) {
  halyn_core::FileSystem& fs = *options.fs;
  auto http = build_client(options);
  if (!http) {
    co_return std::unexpected(InferenceError::download_failed(fmt::format("list {}: {}", repo, http.error().message)));
  }
  halyn_http::HttpRequest request;
  std::string base = options.hub_api_base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  request.url = base + "/api/models/" + download::percent_encode_path(repo);
  request.max_response_bytes = reply_caps::reply_cap(reply_caps::kRepoListingCap);
  auto answer = co_await (*http)->send(std::move(request));
  if (!answer) co_return std::unexpected(InferenceError::download_failed(fmt::format("list {}: {}", repo, answer.error().message)));
  if (answer->status < 200 || answer->status >= 300) {
    co_return std::unexpected(
        InferenceError::download_failed(fmt::format("list {}: {}", repo, halyn_http::status_text(answer->status))));
  }
  auto info = halyn_core::json::read<RepoInfo>(answer->body);
  if (!info) {
    co_return std::unexpected(
        InferenceError::download_failed(fmt::format("parse {} file list: {}", repo, info.error().message)));
  }
  // Every listed name is checked, before the dot-file rule could hide a
  // "../" among the names left out.
  std::vector<std::string> names;
  for (const Sibling& sibling : info->siblings) {
    const std::string& name = sibling.rfilename;
    if (!download::is_safe_repo_file_name(name)) co_return std::unexpected(unsafe_name(repo, name));
    if (name.starts_with(".") || halyn_core::to_lowercase(name).ends_with(".md")) continue;
    names.push_back(name);
  }
  if (names.empty()) {
    co_return std::unexpected(
        InferenceError::download_failed(fmt::format("{}: repo lists no downloadable files", repo)));
  }
  const auto total = static_cast<std::uint32_t>(names.size());
  for (std::uint32_t i = 1; i <= total; ++i) {
    const std::string& name = names[i - 1];
    const std::filesystem::path dest = dir / name;
    if (download::cache_file_usable(dest, fs)) continue;
    HALYN_CO_TRY(create_directory_tree(fs, dest.parent_path()));
    sink.emit(download::FileStarted{i, total, 0, name});
    HALYN_CO_TRY(co_await download_file(repo, name, dest, options));
    sink.emit(download::FileFinished{name});
  }
  co_return VoidResult{};
}

boost::asio::awaitable<void> download_tokenizer_assets(std::string repo, std::filesystem::path dir,
                                                       const ProgressSink& sink, const LocalStoreOptions& options) {
  halyn_core::FileSystem& fs = *options.fs;
  for (std::string_view candidate : kTokenizerCandidates) {
    if (download::cache_file_usable(dir / candidate, fs)) co_return;
  }
  emit_file(sink, "tokenizer", 0, 0);
  std::vector<std::string> fetched;
  for (std::string_view candidate : kTokenizerCandidates) {
    const std::filesystem::path dest = dir / candidate;
    if (download::cache_file_usable(dest, fs)) continue;
    const std::string name(candidate);
    if (co_await download_file(repo, name, dest, options)) fetched.push_back(name);
  }
  if (fetched.empty()) {
    halyn_core::log::debug(kLogTarget, "no tokenizer assets in this repo; continuing (the backend may not need one)",
                           {{"repo", repo}});
  } else {
    halyn_core::log::debug(kLogTarget, "fetched tokenizer assets", {{"repo", repo}, {"files", fetched}});
  }
}

boost::asio::awaitable<VoidResult> ensure_auxiliary_mlx_files(std::string name, std::string repo,
                                                              std::filesystem::path dir,
                                                              const LocalStoreOptions& options) {
  if (!auxiliary_mlx_files_missing(name, repo, dir, *options.fs)) co_return VoidResult{};
  const std::filesystem::path target = dir / "tokenizer_2" / "tokenizer.json";
  HALYN_CO_TRY(create_directory_tree(*options.fs, target.parent_path()));
  log_info("downloading missing Flux tokenizer_2/tokenizer.json from base model", {{"path", target.string()}});
  co_return co_await download_file(std::string(kFluxBaseRepo), std::string(kAuxiliaryFile), target, options);
}

}  // namespace halyn_inference::registry
