// What the router's sources share about catalog rows and logging.
#pragma once

#include <algorithm>
#include <string_view>

#include "halyn/inference/schema/model_schema.hpp"

namespace halyn_inference::adaptive_router::rows {

inline constexpr std::string_view kLogTarget = "halyn_inference::adaptive_router";

inline bool has_tag(const schema::ModelSchema& row, std::string_view tag) {
  return std::find(row.tags.begin(), row.tags.end(), tag) != row.tags.end();
}

}  // namespace halyn_inference::adaptive_router::rows
