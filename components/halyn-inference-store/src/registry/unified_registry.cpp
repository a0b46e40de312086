#include "halyn/inference/registry/unified_registry.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "halyn/core/log.hpp"
#include "halyn/core/text.hpp"
#include "halyn/inference/registry/file_probe.hpp"
#include "halyn/inference/registry/log_target.hpp"
#include "halyn/inference/registry/model_directory.hpp"
#include "halyn/inference/registry/snapshot_layout.hpp"

namespace halyn_inference::registry {

namespace {

using schema::ModelSchema;
using schema::ModelSource;

// Unset limits pass, and so do unset values.
template <class T>
bool within(const std::optional<T>& value, const std::optional<T>& limit) {
  return !limit || !value || *value <= *limit;
}

}  // namespace

bool is_local_source(const ModelSource& source) {
  return std::holds_alternative<ModelSource::Local>(source) || std::holds_alternative<ModelSource::Mlx>(source) ||
         std::holds_alternative<ModelSource::WhisperCpp>(source) ||
         std::holds_alternative<ModelSource::WindowsSpeech>(source) ||
         std::holds_alternative<ModelSource::ManagedVllmMlx>(source) ||
         std::holds_alternative<ModelSource::AppleFoundationModels>(source);
}

bool passes(const ModelSchema& row, const ModelFilter& filter) {
  if (!std::ranges::all_of(filter.capabilities, [&](auto c) { return row.has_capability(c); })) return false;
  if (is_local_source(row.source) && !within(row.cost.size_mb, filter.max_size_mb)) return false;
  if (!within(row.performance.latency_p50_ms, filter.max_latency_p50_ms)) return false;
  if (!within(row.cost.output_per_mtok, filter.max_output_per_mtok)) return false;
  if (!std::ranges::all_of(filter.tags, [&](const std::string& tag) { return std::ranges::count(row.tags, tag) > 0; }))
    return false;
  if (filter.provider && row.provider != *filter.provider) return false;
  if (filter.local_only && !is_local_source(row.source)) return false;
  if (filter.available_now && !filter.available_now(row)) return false;
  return true;
}

UnifiedRegistry::UnifiedRegistry(std::filesystem::path models_dir_in, std::filesystem::path state_dir_in,
                                 std::vector<ModelSchema> rows)
    : models_dir(std::move(models_dir_in)), state_dir(std::move(state_dir_in)) {
  for (ModelSchema& row : rows) {
    std::string id = row.id;
    schemas.insert_or_assign(std::move(id), std::move(row));
  }
}

const ModelSchema* UnifiedRegistry::get(std::string_view id) const {
  auto found = schemas.find(std::string(id));
  return found == schemas.end() ? nullptr : &found->second;
}

const ModelSchema* UnifiedRegistry::find_by_name(std::string_view name) const {
  for (const auto& [id, row] : schemas) {
    if (halyn_core::ascii_iequals(row.name, name)) return &row;
  }
  return nullptr;
}

std::vector<const ModelSchema*> UnifiedRegistry::all() const {
  std::vector<const ModelSchema*> rows;
  rows.reserve(schemas.size());
  for (const auto& [id, row] : schemas) rows.push_back(&row);
  return rows;
}

std::vector<const ModelSchema*> UnifiedRegistry::list() const {
  std::vector<const ModelSchema*> rows = all();
  // Ids are unique, so the order is total and any stable sort gives it.
  std::ranges::stable_sort(rows, [](const ModelSchema* a, const ModelSchema* b) { return a->id < b->id; });
  return rows;
}

std::vector<const ModelSchema*> UnifiedRegistry::query(const ModelFilter& filter) const {
  std::vector<const ModelSchema*> rows;
  for (const auto& [id, row] : schemas) {
    if (passes(row, filter)) rows.push_back(&row);
  }
  return rows;
}

std::vector<const ModelSchema*> UnifiedRegistry::query_by_capability(schema::ModelCapability capability) const {
  ModelFilter filter;
  filter.capabilities.push_back(capability);
  return query(filter);
}

std::optional<ModelSchema> UnifiedRegistry::unregister(std::string_view id) {
  const std::string key(id);
  auto_discovered.erase(key);
  auto node = schemas.extract(key);
  if (node.empty()) return std::nullopt;
  halyn_core::log::info(detail::kLogTarget, "unregistered model", {{"id", node.mapped().id}});
  return std::move(node.mapped());
}

std::optional<bool> UnifiedRegistry::ready_without_download(std::string_view name_or_id,
                                                            halyn_core::FileSystem& files) const {
  const ModelSchema* row = get(name_or_id);
  if (row == nullptr) row = find_by_name(name_or_id);
  if (row == nullptr) return std::nullopt;
  const auto ready_mlx = [&](std::string_view repo) {
    const auto dir = model_directory(models_dir, row->name);
    if (!dir) return false;
    const bool here = mlx_snapshot_complete(*row, *dir, files) && detail::is_usable_file(files, *dir / "tokenizer.json");
    const auto snapshot = latest_huggingface_repo_snapshot(repo, files);
    const bool in_hub = snapshot && mlx_snapshot_complete(*row, *snapshot, files) &&
                        detail::is_usable_file(files, *snapshot / "tokenizer.json");
    return here || in_hub;
  };
  if (std::holds_alternative<ModelSource::Local>(row->source)) {
    const auto dir = model_directory(models_dir, row->name);
    return dir && detail::is_usable_file(files, *dir / "model.gguf") &&
           detail::is_usable_file(files, *dir / "tokenizer.json");
  }
  if (const auto* mlx = std::get_if<ModelSource::Mlx>(&row->source)) return ready_mlx(mlx->hf_repo);
  if (const auto* managed = std::get_if<ModelSource::ManagedVllmMlx>(&row->source)) return ready_mlx(managed->hf_repo);
  if (std::holds_alternative<ModelSource::WhisperCpp>(row->source)) {
    return physical_weights_ready_with_huggingface_hub(*row, models_dir, std::nullopt, files);
  }
  return true;
}

void UnifiedRegistry::prune_missing_on_disk_models(halyn_core::FileSystem& files) {
  std::vector<std::string> vanished;
  for (const std::string& id : auto_discovered) {
    const auto found = schemas.find(id);
    if (found == schemas.end()) {
      vanished.push_back(id);
      continue;
    }
    const auto dir = model_directory(models_dir, found->second.name);
    if (!dir || !detail::is_directory(files, *dir)) vanished.push_back(id);
  }
  for (const std::string& id : vanished) {
    halyn_core::log::debug(detail::kLogTarget,
                           "dropping vanished auto-discovered model; coordination records do not register models",
                           {{"model_id", id}});
    auto_discovered.erase(id);
    schemas.erase(id);
  }
}

}  // namespace halyn_inference::registry
