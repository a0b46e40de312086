#include "halyn/inference/registry/builtin_catalog.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "halyn/core/json_codec.hpp"
#include "halyn/inference/openrouter/curated.hpp"
#include "registry/builtin_catalog_text.hpp"

namespace halyn_inference::registry {

const std::vector<schema::ModelSchema>& detail::embedded_catalog() {
  static std::once_flag once;
  static std::vector<schema::ModelSchema> rows;
  std::call_once(once, [] {
    auto parsed = halyn_core::json::read<std::vector<schema::ModelSchema>>(detail::builtin_catalog_text());
    if (!parsed) {
      // The text is part of the component and the build checks it; a build
      // that skipped the check must not route on half a catalog.
      std::fputs("builtin_catalog.json failed to parse \u2014 fix the JSON, not this code\n", stderr);
      std::abort();
    }
    rows = std::move(*parsed);
  });
  return rows;
}

std::vector<schema::ModelSchema> builtin_catalog() {
  std::vector<schema::ModelSchema> rows = detail::embedded_catalog();
  std::vector<schema::ModelSchema> curated = openrouter::curated_schemas();
  rows.insert(rows.end(), std::make_move_iterator(curated.begin()), std::make_move_iterator(curated.end()));
  return rows;
}

}  // namespace halyn_inference::registry
