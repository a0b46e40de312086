// The memory graph: every node the memory engine knows, the typed edges
// between them, the indexes the engine looks nodes up by, and retrieval.
//
// Beside the graph it keeps:
// - the fact index, fact id -> the node that last took it;
// - the key index, key -> its nodes in insertion order (a key whose list
//   empties is dropped);
// - four layer lists in insertion order (layer L goes to list
//   min(max(L - 1, 0), 3));
// - `last_conversation`, the tail of the `NextTurn` chain of turns and
//   summaries;
// - the partition map, node -> partition, which nothing in this system fills
//   and retrieval may filter by.
//
// Nothing here fails: unknown fact ids, vacant or out-of-range indices and
// empty inputs give empty results, none or false. Node indices are stable
// (see stable_graph.hpp); a node removed and a node inserted after it may
// share an index but never a generation.
//
// Retrieval is lexical seeding (`find_seeds_weighted`, over the text rules
// of text_analysis.hpp) followed by a personalised PageRank from the seeds
// (`retrieve_ppr_inner`). Seeding keeps each node's terms, stems and
// lower-cased text and the corpus document frequencies between searches;
// every change to a node made through this class (`node_mut` included)
// makes its entry stale, and the next search reads that node afresh, so a
// search answers exactly what reading every node anew would.
//
// Thread-safety: none of its own. The memory engine's state lock covers
// every call, searches included (they bring the kept terms up to date).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "halyn/core/datetime.hpp"
#include "halyn/memgine/graph/mem_node.hpp"
#include "halyn/memgine/graph/stable_graph.hpp"

namespace halyn_memgine::graph {

using Graph = StableGraph<MemNode, MemEdge>;

// A partition named by two texts. The partition map stores an optional
// one: none is the unpartitioned value, equal only to itself.
struct Partition {
  std::string first;
  std::string second;
  friend bool operator==(const Partition&, const Partition&) = default;
};

// A live node as a listing gives it; the pointer stays valid until the
// graph next changes.
struct NodeRef {
  NodeIndex index = 0;
  const MemNode* node = nullptr;
};

struct RetrievalHit {
  NodeIndex node = 0;
  float score = 0;  // the node's PageRank mass
};

// The seeds of a query, best first: `nodes[i]` scored `scores[i]`, in (0, 1].
struct Seeds {
  std::vector<NodeIndex> nodes;
  std::vector<float> scores;
};

// The propagation factor of an edge kind (codes 0 to 7).
float propagation_factor(EdgeKind kind);
// Whether an edge of `kind` also carries mass from its target to its source.
bool propagates_backwards(EdgeKind kind);

namespace internal {
class SeedIndex;
}

class MemoryGraph {
 public:
  MemoryGraph();
  ~MemoryGraph();
  MemoryGraph(MemoryGraph&&) noexcept;
  MemoryGraph& operator=(MemoryGraph&&) noexcept;

  // Adds the node and indexes it: its fact id (taken from any earlier
  // holder), its key, its layer list. A turn or summary is linked from
  // `last_conversation` by a `NextTurn` edge (1.0) and becomes the tail.
  NodeIndex insert(MemNode node);

  // Marks the holder of `old_fact_id` `Superseded`, adds `Supersedes` (1.0)
  // from `new_node` to it, and turns its direct `Derived` dependants (nodes
  // with a `DependsOn` edge to it) `Invalidated`. Answers the old node and
  // every direct dependant, or nothing when the fact id is not indexed.
  std::unordered_set<NodeIndex> supersede(NodeIndex new_node, const std::string& old_fact_id);

  // Removes the node, its edges and its index entries; clears
  // `last_conversation` when it was the tail. False when `index` is vacant
  // or out of range.
  bool remove_node(NodeIndex index);

  // Drops `index` from the indexes only: the fact index entry for `fact_id`
  // when it names `index`, every occurrence in the key's list (dropping an
  // empty list), every occurrence in the layer's list.
  void remove_from_indexes(NodeIndex index, const std::string& key, std::uint8_t layer,
                           const std::optional<std::string>& fact_id);

  // Removes the given live nodes, then rebuilds the conversation chain from
  // every remaining turn and summary that has a `ts`: by time, equal times in
  // index order. Nodes without `ts` end up unchained; `last_conversation` is
  // the newest chained node, or none.
  void remove_conversation_nodes(std::span<const NodeIndex> indices);

  // Removes superseded, invalidated and retired-skill nodes that are more
  // than `depth` supersession steps from a current node, or that have no
  // superseder at all. Answers how many were removed.
  std::size_t gc_superseded(std::uint32_t depth);

  // Removes every node whose `valid_until` is at or before `now`.
  void prune_expired(halyn_core::DateTime now);

  // The `Fact` nodes of layer 2, in list order.
  std::vector<NodeRef> valid_facts() const;
  // The live nodes of the layer list that `layer` selects, in list order.
  std::vector<NodeRef> nodes_by_layer(std::uint8_t layer) const;
  std::optional<NodeRef> get_by_fact_id(const std::string& fact_id) const;
  // None when the node is unpartitioned or has no entry.
  std::optional<Partition> partition_of(NodeIndex index) const;
  // Sets a node's entry of the partition map (none: unpartitioned). An entry
  // leaves with its node. Ignored for a vacant index.
  void set_partition(NodeIndex index, std::optional<Partition> partition);

  // Adds an edge stamped with the current time. Both ends must be live and
  // the kind at most 7.
  EdgeIndex add_edge(NodeIndex from, NodeIndex to, EdgeKind kind, float weight);

  // Read access to the graph itself.
  const Graph& graph() const { return graph_; }
  const MemNode* node(NodeIndex index) const { return graph_.node(index); }
  // The node for changing in place (null when vacant). Changing its key,
  // fact id or layer does not move its index entries. A change must be made
  // before the next search; a later one needs another `node_mut`.
  MemNode* node_mut(NodeIndex index);
  std::optional<NodeIndex> last_conversation() const { return last_conversation_; }
  // The nodes under `key` in insertion order; empty when none.
  std::span<const NodeIndex> nodes_with_key(const std::string& key) const;

  // Retrieval (see the header's opening comment).

  // Term -> max(ln(N / (df + 1)), 0.1), N the live node count (at least 1)
  // and df the number of non-retired nodes whose text holds the term.
  std::unordered_map<std::string, float> compute_corpus_idf() const;

  // The best `k` non-retired nodes for `query`, scored by exact (3), stemmed
  // (2), synonym (1.5) and substring (1) matches of each query term times its
  // weight, over 3 per term; ties in index order. Empty when the query has no
  // term.
  Seeds find_seeds_weighted(std::string_view query, std::size_t k) const;

  // A personalised PageRank with damping `d` from `seeds` (weighted by
  // `weights` where given), at most 30 passes; answers the best `top_k`
  // non-retired nodes of rank at least 1e-6, ties in index order, limited to
  // the seeds' partitions when `same_partition` is set.
  std::vector<RetrievalHit> retrieve_ppr_inner(std::span<const NodeIndex> seeds,
                                               std::optional<std::span<const float>> weights, std::size_t top_k,
                                               bool same_partition, float d) const;

  // Keeps, in order, the hits whose partition is that of some seed. No
  // change when there are no seeds or the partition map is empty.
  void filter_same_partition(std::vector<RetrievalHit>& hits, std::span<const NodeIndex> seeds) const;

 private:
  static std::size_t layer_list(std::uint8_t layer);
  // The fact index and key index steps of `remove_from_indexes`.
  void remove_from_maps(NodeIndex index, const std::string& key, const std::optional<std::string>& fact_id);
  // Unindexes and removes a live node.
  void unindex_and_remove(NodeIndex index);
  // The same for every live node among `indices`, in their order.
  void unindex_and_remove_all(std::span<const NodeIndex> indices);
  // Removes a live node that is no longer indexed, with its slot-keyed state.
  void remove_live(NodeIndex index);
  std::optional<NodeIndex> superseder_of(NodeIndex index) const;
  // Makes what seeding keeps of the node stale.
  void node_changed(NodeIndex index);
  // The seeding index, brought up to date.
  const internal::SeedIndex& seed_index() const;

  Graph graph_;
  std::vector<NodeIndex> layers_[4];
  std::optional<NodeIndex> last_conversation_;
  std::unordered_map<std::string, NodeIndex> fact_index_;
  std::unordered_map<std::string, std::vector<NodeIndex>> key_index_;
  std::unordered_map<NodeIndex, std::optional<Partition>> partitions_;
  // Made by the first search; null until then (and in a moved-from graph).
  mutable std::unique_ptr<internal::SeedIndex> seed_index_;
};

}  // namespace halyn_memgine::graph
