#include "halyn/inference/registry/snapshot_layout.hpp"

#include <algorithm>
#include <set>
#include <utility>
#include <variant>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/text.hpp"
#include "halyn/inference/hf_cache/hf_cache.hpp"
#include "halyn/inference/registry/model_directory.hpp"
#include "halyn/whisper/model_cache.hpp"
#include "halyn/inference/registry/file_probe.hpp"

namespace halyn_inference::registry {

namespace {

namespace fs = std::filesystem;
using schema::ModelCapability;
using schema::ModelSchema;
using schema::ModelSource;

constexpr std::string_view kIndexFile = "model.safetensors.index.json";
constexpr int kWeightScanDepthLimit = 5;

bool is_safetensors_exactly(const std::string& name) { return fs::path(name).extension() == ".safetensors"; }

bool is_safetensors_any_case(const std::string& name) {
  return halyn_core::ascii_iequals(fs::path(name).extension().string(), ".safetensors");
}

using DirectoryIdentity = std::pair<dev_t, ino_t>;
using halyn_core::EntryType;

// Whether an entry is a directory, links followed. The directory's own
// record answers for plain files and directories, so a scan stats only
// links and entries whose type the file system does not record.
bool entry_is_directory(halyn_core::FileSystem& files, const fs::path& path, const halyn_core::DirectoryEntry& entry) {
  switch (entry.type) {
    case EntryType::file:
    case EntryType::other: return false;
    case EntryType::directory: return true;
    case EntryType::link:
    case EntryType::unknown: return detail::is_directory(files, path);
  }
  return false;
}

// Directories are entered through links too; a link can lead back up, so
// the directories entered through one are remembered on the way down (a
// plain directory cannot be its own ancestor).
bool contains_weights_below(halyn_core::FileSystem& files, const fs::path& dir,
                            std::set<DirectoryIdentity>& entered_through_links) {
  const auto entries = detail::read_directory(files, dir);
  if (!entries) return false;
  for (const auto& entry : *entries) {
    const fs::path path = dir / entry.name;
    if (entry.type == EntryType::directory) {
      if (contains_weights_below(files, path, entered_through_links)) return true;
      continue;
    }
    if (entry.type == EntryType::link || entry.type == EntryType::unknown) {
      const auto st = detail::stat_following(files, path);
      if (!st) continue;
      if (S_ISDIR(st->st_mode)) {
        const DirectoryIdentity identity{st->st_dev, st->st_ino};
        if (!entered_through_links.insert(identity).second) continue;
        const bool found = contains_weights_below(files, path, entered_through_links);
        entered_through_links.erase(identity);
        if (found) return true;
        continue;
      }
    }
    if (is_safetensors_any_case(entry.name) && detail::is_usable_file(files, path)) return true;
  }
  return false;
}

bool later(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

bool mlx_ready_at(const ModelSchema& row, const fs::path& models_dir, std::string_view repo,
                  const std::optional<fs::path>& hub, halyn_core::FileSystem& files) {
  const auto dir = model_directory(models_dir, row.name);
  if (!dir) return false;
  if (mlx_snapshot_complete(row, *dir, files)) return true;
  const auto snapshot = hub ? latest_huggingface_repo_snapshot_in(hf_cache::repo_dir_in(*hub, repo), files)
                            : latest_huggingface_repo_snapshot(repo, files);
  return snapshot && mlx_snapshot_complete(row, *snapshot, files);
}

}  // namespace

bool mlx_schema_is_diffusers(const ModelSchema& row) {
  return row.has_capability(ModelCapability::image_generation) ||
         row.has_capability(ModelCapability::video_generation);
}

bool mlx_layout_complete(bool diffusers, const fs::path& dir, halyn_core::FileSystem& files) {
  if (!diffusers && !detail::is_usable_file(files, dir / "config.json")) return false;
  return mlx_dir_has_weights(dir, files);
}

bool mlx_dir_has_weights(const fs::path& dir, halyn_core::FileSystem& files) {
  const fs::path index = dir / kIndexFile;
  if (detail::is_regular_file(files, index)) {
    const auto shards = sharded_weight_files(index, files);
    if (!shards || shards->empty()) return false;
    return std::ranges::all_of(*shards,
                               [&](const std::string& shard) { return detail::is_usable_file(files, dir / shard); });
  }
  return mlx_dir_has_weights_depth(dir, 0, files);
}

bool mlx_dir_has_weights_depth(const fs::path& dir, int depth, halyn_core::FileSystem& files) {
  if (depth >= kWeightScanDepthLimit) return false;
  const auto entries = detail::read_directory(files, dir);
  if (!entries) return false;
  for (const auto& entry : *entries) {
    const fs::path path = dir / entry.name;
    if (entry_is_directory(files, path, entry)) {
      if (entry.type != EntryType::directory) {
        const auto itself = detail::stat_itself(files, path);
        if (!itself || S_ISLNK(itself->st_mode)) continue;
      }
      if (mlx_dir_has_weights_depth(path, depth + 1, files)) return true;
      continue;
    }
    if (is_safetensors_exactly(entry.name) && halyn_core::is_utf8(entry.name) && detail::is_usable_file(files, path))
      return true;
  }
  return false;
}

std::optional<std::vector<std::string>> sharded_weight_files(const fs::path& index, halyn_core::FileSystem& files) {
  const auto text = detail::read_file(files, index);
  if (!text) return std::nullopt;
  const auto value = halyn_core::json::parse(*text);
  if (!value || !value->is_object()) return std::nullopt;
  const auto map = value->find("weight_map");
  if (map == value->end() || !map->is_object()) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& [tensor, shard] : map->items()) {
    if (shard.is_string()) names.push_back(shard.get<std::string>());
  }
  std::ranges::sort(names);
  const auto repeats = std::ranges::unique(names);
  names.erase(repeats.begin(), repeats.end());
  return names;
}

std::vector<std::string> missing_weight_shards(const fs::path& dir, halyn_core::FileSystem& files) {
  const fs::path index = dir / kIndexFile;
  if (!detail::is_regular_file(files, index)) return {};
  auto shards = sharded_weight_files(index, files);
  if (!shards) return {};
  std::vector<std::string> missing;
  for (std::string& shard : *shards) {
    if (!detail::exists(files, dir / shard)) missing.push_back(std::move(shard));
  }
  return missing;
}

bool mlx_snapshot_complete(const ModelSchema& row, const fs::path& dir, halyn_core::FileSystem& files) {
  if (!mlx_layout_complete(mlx_schema_is_diffusers(row), dir, files)) return false;
  return row.name != kFluxLiteName || detail::is_usable_file(files, dir / "tokenizer_2" / "tokenizer.json");
}

bool auxiliary_mlx_files_missing(std::string_view name, std::string_view repo, const fs::path& dir,
                                 halyn_core::FileSystem& files) {
  if (repo != kFluxLiteRepo && name != kFluxLiteName) return false;
  return !detail::is_usable_file(files, dir / "tokenizer_2" / "tokenizer.json");
}

bool snapshot_looks_ready(const fs::path& dir, halyn_core::FileSystem& files) {
  if (detail::exists(files, dir / "config.json")) return true;
  if (detail::exists(files, dir / "model_index.json")) return true;
  return snapshot_contains_ext(dir, files);
}

bool snapshot_contains_ext(const fs::path& dir, halyn_core::FileSystem& files) {
  std::set<DirectoryIdentity> entered_through_links;
  if (const auto st = detail::stat_following(files, dir)) entered_through_links.insert({st->st_dev, st->st_ino});
  return contains_weights_below(files, dir, entered_through_links);
}

std::optional<fs::path> latest_huggingface_repo_snapshot(std::string_view repo, halyn_core::FileSystem& files) {
  return latest_huggingface_repo_snapshot_in(hf_cache::repo_dir_in(hf_cache::hub_dir(), repo), files);
}

std::optional<fs::path> latest_huggingface_repo_snapshot_in(const fs::path& repo_dir, halyn_core::FileSystem& files) {
  const fs::path snapshots = repo_dir / "snapshots";
  if (const auto ref = detail::read_file(files, repo_dir / "refs" / "main")) {
    const std::string_view revision = halyn_core::trim_whitespace(*ref);
    if (!revision.empty()) {
      fs::path candidate = snapshots / std::string(revision);
      if (snapshot_looks_ready(candidate, files)) return candidate;
    }
  }
  const auto entries = detail::read_directory(files, snapshots);
  if (!entries) return std::nullopt;
  std::optional<std::pair<struct timespec, fs::path>> best;
  for (const auto& entry : *entries) {
    fs::path path = snapshots / entry.name;
    const auto st = detail::stat_following(files, path);
    if (!st || !S_ISDIR(st->st_mode) || !snapshot_looks_ready(path, files)) continue;
    const struct timespec modified = st->st_mtim;
    if (!best || later(modified, best->first) || (!later(best->first, modified) && best->second < path)) {
      best.emplace(modified, std::move(path));
    }
  }
  if (!best) return std::nullopt;
  return std::move(best->second);
}

bool physical_weights_ready_with_huggingface_hub(const ModelSchema& row, const fs::path& models_dir,
                                                 const std::optional<fs::path>& hub, halyn_core::FileSystem& files) {
  if (std::holds_alternative<ModelSource::Local>(row.source)) {
    const auto dir = model_directory(models_dir, row.name);
    return dir && detail::is_usable_file(files, *dir / "model.gguf");
  }
  if (const auto* mlx = std::get_if<ModelSource::Mlx>(&row.source)) {
    return mlx_ready_at(row, models_dir, mlx->hf_repo, hub, files);
  }
  if (const auto* managed = std::get_if<ModelSource::ManagedVllmMlx>(&row.source)) {
    return mlx_ready_at(row, models_dir, managed->hf_repo, hub, files);
  }
  if (const auto* whisper = std::get_if<ModelSource::WhisperCpp>(&row.source)) {
    return halyn_whisper::model_cached(whisper->model, files);
  }
  return true;
}

}  // namespace halyn_inference::registry
