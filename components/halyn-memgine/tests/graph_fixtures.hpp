// Small builders and readouts for the memory graph's tests.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "halyn/core/datetime.hpp"
#include "halyn/memgine/graph/memory_graph.hpp"

namespace graph_fixtures {

using halyn_memgine::graph::ContentType;
using halyn_memgine::graph::EdgeIndex;
using halyn_memgine::graph::EdgeKind;
using halyn_memgine::graph::MemKind;
using halyn_memgine::graph::MemNode;
using halyn_memgine::graph::MemoryGraph;
using halyn_memgine::graph::NodeIndex;
using halyn_memgine::graph::NodeRef;
using halyn_memgine::graph::Partition;

inline MemNode node(std::string key, MemKind kind, std::uint8_t layer = 2, std::string content = "") {
  MemNode n;
  n.key = std::move(key);
  n.kind = kind;
  n.layer = layer;
  n.content = std::move(content);
  return n;
}

inline MemNode fact(std::string key, std::string fact_id, std::string content = "") {
  MemNode n = node(std::move(key), MemKind::fact, 2, std::move(content));
  n.fact_id = std::move(fact_id);
  return n;
}

inline MemNode turn(std::string key, std::optional<halyn_core::DateTime> ts) {
  MemNode n = node(std::move(key), MemKind::turn, 3);
  n.ts = ts;
  return n;
}

inline std::string edge_kind_name(EdgeKind kind) {
  switch (kind) {
    case EdgeKind::supersedes: return "supersedes";
    case EdgeKind::depends_on: return "depends_on";
    case EdgeKind::related: return "related";
    case EdgeKind::has_trigger: return "has_trigger";
    case EdgeKind::next_turn: return "next_turn";
  }
  return "kind " + std::to_string(static_cast<int>(kind));
}

inline std::string fmt_edge(NodeIndex from, NodeIndex to, std::string_view kind, float weight) {
  return fmt::format("{}->{} {} {}", from, to, kind, weight);
}

// Every live edge as "from->to kind weight", in edge index order.
inline std::vector<std::string> edges_of(const MemoryGraph& g) {
  std::vector<std::string> out;
  for (const EdgeIndex e : g.graph().edge_indices()) {
    const auto& edge = *g.graph().edge(e);
    out.push_back(fmt_edge(g.graph().source(e), g.graph().target(e), edge_kind_name(edge.kind), edge.weight));
  }
  return out;
}

// The keys of the live nodes, in index order.
inline std::vector<std::string> keys_of(const MemoryGraph& g) {
  std::vector<std::string> out;
  for (const NodeIndex n : g.graph().node_indices()) out.push_back(g.node(n)->key);
  return out;
}

}  // namespace graph_fixtures
