// Whether a local model is physically present and loadable: a complete MLX
// model directory (configuration plus every weight file), a hub snapshot
// that looks downloaded, the current snapshot of a repository, the missing
// shards of a sharded model, and for every kind of catalog row whether its
// weights are on disk.
//
// Terms: a path holds a usable file when, links followed, it names a regular
// file of at least one byte; a path exists when its metadata can be read,
// links followed, whatever it names. Every read goes through the `FileSystem`
// seam, and every error (a missing directory, a denied read, a broken link,
// an index that does not read) makes the answer "no" or the list empty; a
// scan skips the entries it cannot read. A row's own directory is
// model_directory(models_dir, name): a name that is not one safe path
// component has nothing on disk.
//
// The weight scan of mlx_dir_has_weights_depth reads depths 0 to 4 only and
// never enters a linked directory; snapshot_contains_ext has no depth limit
// and follows links, entering no directory twice on one path down, so a
// link loop ends the descent instead of the process.
//
// Thread-safety: any thread or task, also while a download writes into the
// same directories; a check sees whatever is there when it reads. No lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/file_system.hpp"
#include "halyn/inference/schema/model_schema.hpp"

namespace halyn_inference::registry {

// The catalog name and hub repository of the one model that also needs
// "tokenizer_2/tokenizer.json".
inline constexpr std::string_view kFluxLiteName = "Flux-1.lite-8B-MLX-Q4";
inline constexpr std::string_view kFluxLiteRepo = "mlx-community/Flux-1.lite-8B-MLX-Q4";

// Image and video models use the diffusers layout: components in
// subdirectories, no "config.json" required at the top.
bool mlx_schema_is_diffusers(const schema::ModelSchema& row);

// Diffusers: the directory holds its weights; otherwise also a usable
// "config.json".
bool mlx_layout_complete(bool diffusers, const std::filesystem::path& dir,
                         halyn_core::FileSystem& fs = halyn_core::default_file_system());

// With a regular "model.safetensors.index.json": its shard list is not empty
// and every shard is a usable file (no scan); otherwise the weight scan.
bool mlx_dir_has_weights(const std::filesystem::path& dir,
                         halyn_core::FileSystem& fs = halyn_core::default_file_system());

// A usable file with the extension "safetensors" (exactly, case-sensitive)
// at or below `dir`, read from `depth` down to depth 4.
bool mlx_dir_has_weights_depth(const std::filesystem::path& dir, int depth,
                               halyn_core::FileSystem& fs = halyn_core::default_file_system());

// The string values of the index's `weight_map` object, sorted bytewise,
// without repeats; none when the file does not read, is not JSON or has no
// `weight_map` object.
std::optional<std::vector<std::string>> sharded_weight_files(
    const std::filesystem::path& index, halyn_core::FileSystem& fs = halyn_core::default_file_system());

// The shards of the directory's index, in that order, that do not exist (an
// empty file or a directory is not missing); empty without an index.
std::vector<std::string> missing_weight_shards(const std::filesystem::path& dir,
                                               halyn_core::FileSystem& fs = halyn_core::default_file_system());

// The layout is complete, and for the Flux model its auxiliary tokenizer is
// a usable file.
bool mlx_snapshot_complete(const schema::ModelSchema& row, const std::filesystem::path& dir,
                           halyn_core::FileSystem& fs = halyn_core::default_file_system());

// True only for the Flux model (by `name` or by `repo`) when
// "tokenizer_2/tokenizer.json" in `dir` is not a usable file.
bool auxiliary_mlx_files_missing(std::string_view name, std::string_view repo, const std::filesystem::path& dir,
                                 halyn_core::FileSystem& fs = halyn_core::default_file_system());

// "config.json" or "model_index.json" exists, else a weight file lies
// anywhere below (snapshot_contains_ext).
bool snapshot_looks_ready(const std::filesystem::path& dir,
                          halyn_core::FileSystem& fs = halyn_core::default_file_system());

// A usable file whose extension is "safetensors" in any ASCII case, anywhere
// below `dir`.
bool snapshot_contains_ext(const std::filesystem::path& dir,
                           halyn_core::FileSystem& fs = halyn_core::default_file_system());

// latest_huggingface_repo_snapshot_in(hf_cache::repo_dir(repo)).
std::optional<std::filesystem::path> latest_huggingface_repo_snapshot(
    std::string_view repo, halyn_core::FileSystem& fs = halyn_core::default_file_system());

// The snapshot "refs/main" names when it looks ready; else the ready
// snapshot directory (links followed) modified last, the path that sorts
// last among equal times (an unreadable time counts as the epoch); else none.
std::optional<std::filesystem::path> latest_huggingface_repo_snapshot_in(
    const std::filesystem::path& repo_dir, halyn_core::FileSystem& fs = halyn_core::default_file_system());

// Whether the row's weights are on disk: always for the kinds that keep
// nothing here (remote, codex_cli, ollama, windows_speech, vllm_mlx,
// apple_foundation_models, proprietary, delegated); for "local" a usable
// "model.gguf" in its directory (the tokenizer is not looked at); for "mlx"
// and "managed_vllm_mlx" a complete snapshot in its directory, else in the
// current hub snapshot of `hf_repo` (under `hub` when given, else the hub
// cache); for "whisper_cpp" the whisper model cache.
bool physical_weights_ready_with_huggingface_hub(const schema::ModelSchema& row,
                                                 const std::filesystem::path& models_dir,
                                                 const std::optional<std::filesystem::path>& hub,
                                                 halyn_core::FileSystem& fs = halyn_core::default_file_system());

}  // namespace halyn_inference::registry
