#pragma once

#include <algorithm>
#include <vector>

#include "halyn/core/json_codec.hpp"

namespace halyn_policy::permission::internal {

using Parameter = halyn_core::json::JsonMap::value_type;

// The parameters in byte order of their keys: the map itself has no order,
// and every text built from it must not depend on the map's layout.
inline std::vector<const Parameter*> sorted_parameters(const halyn_core::json::JsonMap& parameters) {
  std::vector<const Parameter*> sorted;
  sorted.reserve(parameters.size());
  for (const auto& parameter : parameters) sorted.push_back(&parameter);
  std::sort(sorted.begin(), sorted.end(), [](const Parameter* a, const Parameter* b) { return a->first < b->first; });
  return sorted;
}

}  // namespace halyn_policy::permission::internal
