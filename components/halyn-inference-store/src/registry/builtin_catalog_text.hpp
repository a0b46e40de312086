// The bytes of "builtin_catalog.json", compiled into the component from a
// source that the build generates from the file (halyn_embedded_text).
#pragma once

#include <string_view>
#include <vector>

#include "halyn/inference/schema/model_schema.hpp"

namespace halyn_inference::registry::detail {

std::string_view builtin_catalog_text();

// The rows of that text, parsed on first use (the process stops when they
// do not parse).
const std::vector<schema::ModelSchema>& embedded_catalog();

}  // namespace halyn_inference::registry::detail
