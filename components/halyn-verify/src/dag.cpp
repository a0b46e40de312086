#include "halyn/verify/dag.hpp"

#include <algorithm>

namespace halyn_verify::dag {

std::vector<halyn_ir::IndexList> transitive_ancestors(std::span<const halyn_ir::Action> actions) {
  const auto edges = halyn_ir::dependency_edges(actions);
  std::vector<halyn_ir::IndexList> ancestors(edges.size());
  // Edges point to earlier actions only, so each set used below is complete.
  for (std::size_t i = 0; i < edges.size(); ++i) {
    auto& set = ancestors[i];
    for (std::size_t d : edges[i]) {
      set.push_back(d);
      set.insert(set.end(), ancestors[d].begin(), ancestors[d].end());
    }
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
  }
  return ancestors;
}

}  // namespace halyn_verify::dag
