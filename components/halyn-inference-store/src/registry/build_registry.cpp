#include "halyn/inference/registry/build_registry.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/log.hpp"
#include "halyn/home/home.hpp"
#include "halyn/inference/registry/builtin_catalog.hpp"
#include "halyn/inference/registry/model_directory.hpp"
#include "halyn/inference/registry/file_probe.hpp"
#include "halyn/inference/registry/log_target.hpp"

namespace halyn_inference::registry {

namespace {

namespace fs = std::filesystem;
using schema::ModelSchema;
using schema::ModelSource;

constexpr std::string_view kUnreadableEntry = "skipping unreadable models.json entry";

void warn_unreadable(const fs::path& path, std::optional<std::size_t> index, const std::string& error) {
  std::vector<halyn_core::log::Field> fields;
  fields.push_back({"path", path.string()});
  if (index) fields.push_back({"index", *index});
  fields.push_back({"error", error});
  halyn_core::log::warn(detail::kLogTarget, kUnreadableEntry, std::move(fields));
}

std::vector<ModelSchema> registered_rows(halyn_core::FileSystem& files) {
  const auto root = halyn_home::root();
  if (!root) return {};
  const fs::path path = *root / kModelsFileName;
  if (!detail::exists(files, path)) return {};
  const auto text = detail::read_file(files, path);
  if (!text) {
    warn_unreadable(path, std::nullopt, "the file cannot be read");
    return {};
  }
  auto value = halyn_core::json::parse(*text);
  if (!value) {
    warn_unreadable(path, std::nullopt, value.error().message);
    return {};
  }
  if (!value->is_array()) {
    warn_unreadable(path, std::nullopt, "expected a JSON array of model rows");
    return {};
  }
  std::vector<ModelSchema> rows;
  for (std::size_t i = 0; i < value->size(); ++i) {
    auto row = halyn_core::json::read_value<ModelSchema>((*value)[i]);
    if (!row) {
      warn_unreadable(path, i, row.error().message);
      continue;
    }
    rows.push_back(std::move(*row));
  }
  return rows;
}

// The first ".gguf" file directly in `dir`, by byte order.
std::optional<std::string> gguf_file_in(halyn_core::FileSystem& files, const fs::path& dir) {
  const auto entries = detail::read_directory(files, dir);
  if (!entries) return std::nullopt;
  std::optional<std::string> first;
  for (const auto& entry : *entries) {
    if (!entry.name.ends_with(".gguf") || !detail::is_regular_file(files, dir / entry.name)) continue;
    if (!first || entry.name < *first) first = entry.name;
  }
  return first;
}

ModelSchema discovered_row(const std::string& name, std::string gguf_file) {
  ModelSchema row;
  row.id = name;
  row.name = name;
  row.provider = "local";
  row.capabilities = {schema::ModelCapability::generate};
  row.source = ModelSource::Local{.hf_repo = "", .hf_filename = std::move(gguf_file), .tokenizer_repo = ""};
  return row;
}

void discover(UnifiedRegistry& registry, halyn_core::FileSystem& files) {
  const auto entries = detail::read_directory(files, registry.models_dir);
  if (!entries) return;
  std::vector<std::string> names;
  for (const auto& [id, row] : registry.schemas) names.push_back(row.name);
  std::ranges::sort(names);
  for (const auto& entry : *entries) {
    const auto dir = model_directory(registry.models_dir, entry.name);
    if (!dir || registry.schemas.contains(entry.name) || std::ranges::binary_search(names, entry.name)) continue;
    if (!detail::is_directory(files, *dir)) continue;
    auto gguf = gguf_file_in(files, *dir);
    if (!gguf) continue;
    registry.schemas.emplace(entry.name, discovered_row(entry.name, std::move(*gguf)));
    registry.auto_discovered.insert(entry.name);
  }
}

}  // namespace

UnifiedRegistry build_registry(fs::path models_dir, fs::path state_dir, halyn_core::FileSystem& files) {
  UnifiedRegistry registry(std::move(models_dir), std::move(state_dir), builtin_catalog());
  for (ModelSchema& row : registered_rows(files)) {
    std::string id = row.id;
    registry.schemas.insert_or_assign(std::move(id), std::move(row));
  }
  discover(registry, files);
  return registry;
}

}  // namespace halyn_inference::registry
