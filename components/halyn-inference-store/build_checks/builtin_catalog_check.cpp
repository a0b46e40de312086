// Run by every build: the embedded "builtin_catalog.json" must parse (a text
// that does not stops this program before it returns) and hold the rows the
// engine routes on. Prints what is wrong and fails the build otherwise.
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <variant>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/path_component.hpp"
#include "halyn/inference/registry/unified_registry.hpp"
#include "registry/builtin_catalog_text.hpp"

namespace {

using halyn_inference::schema::ModelSchema;

const char* source_kind(const ModelSchema& row) {
  static constexpr const char* kKinds[] = {"local",         "remote_api",       "codex_cli",
                                           "ollama",        "mlx",              "whisper_cpp",
                                           "windows_speech", "vllm_mlx",        "managed_vllm_mlx",
                                           "apple_foundation_models", "proprietary", "delegated"};
  return kKinds[row.source.index()];
}

}  // namespace

int main() {
  const auto& rows = halyn_inference::registry::detail::embedded_catalog();
  int faults = 0;
  auto fault = [&](const std::string& text) {
    std::fprintf(stderr, "builtin_catalog.json: %s\n", text.c_str());
    ++faults;
  };

  if (rows.size() != 70) fault("holds " + std::to_string(rows.size()) + " rows, not 70");
  const std::map<std::string, int> expected = {
      {"remote_api", 24}, {"mlx", 15},           {"proprietary", 12}, {"managed_vllm_mlx", 8},
      {"local", 7},       {"whisper_cpp", 1},    {"windows_speech", 1}, {"apple_foundation_models", 1},
      {"codex_cli", 1}};
  std::map<std::string, int> counted;
  std::set<std::string> ids;
  for (const ModelSchema& row : rows) {
    ++counted[source_kind(row)];
    if (!ids.insert(row.id).second) fault("id " + row.id + " is given twice");
    bool builtin = false;
    for (const auto& tag : row.tags) builtin = builtin || tag == "builtin";
    if (!builtin) fault("row " + row.id + " lacks the tag \"builtin\"");
    // A local model's name names its directory under the models directory.
    if (halyn_inference::registry::is_local_source(row.source) &&
        (!halyn_core::is_safe_path_component(row.name) || row.name.find('\\') != std::string::npos)) {
      fault("row " + row.id + " has a name that is not one safe path component");
    }
  }
  if (counted != expected) fault("the rows' source kinds are not the catalog's");

  // Defaults the rows rely on: absent keys, never written ones.
  auto value = halyn_core::json::parse(halyn_inference::registry::detail::builtin_catalog_text());
  if (value && value->is_array()) {
    for (const auto& row : *value) {
      if (row.contains("trust_tier") || row.contains("deprecated")) {
        fault("row " + row.value("id", std::string()) + " sets trust_tier or deprecated");
      }
    }
  }
  return faults == 0 ? 0 : 1;
}
