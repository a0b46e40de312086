// The power iteration behind `MemoryGraph::retrieve_ppr_inner`, apart from
// its hit list so that the benchmark can count its passes.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "halyn/memgine/graph/memory_graph.hpp"

namespace halyn_memgine::graph::internal {

struct PageRank {
  std::vector<NodeIndex> order;  // the live nodes, ascending
  std::vector<float> rank;       // by position in `order`
  int passes = 0;                // passes run, the converging one included
};

// Empty (no passes) when there is no seed or no live node.
PageRank personalised_pagerank(const Graph& graph, std::span<const NodeIndex> seeds,
                               std::optional<std::span<const float>> weights, float d);

}  // namespace halyn_memgine::graph::internal
