#include "halyn/memgine/graph/memory_graph.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "graph/seed_index.hpp"

namespace halyn_memgine::graph {

MemoryGraph::MemoryGraph() = default;
MemoryGraph::~MemoryGraph() = default;
MemoryGraph::MemoryGraph(MemoryGraph&&) noexcept = default;
MemoryGraph& MemoryGraph::operator=(MemoryGraph&&) noexcept = default;

void MemoryGraph::node_changed(NodeIndex index) {
  if (seed_index_) seed_index_->changed(index);
}

const internal::SeedIndex& MemoryGraph::seed_index() const {
  if (!seed_index_) seed_index_ = std::make_unique<internal::SeedIndex>(graph_);
  seed_index_->refresh(graph_);
  return *seed_index_;
}

std::size_t MemoryGraph::layer_list(std::uint8_t layer) { return std::min<std::size_t>(layer > 0 ? layer - 1 : 0, 3); }

NodeIndex MemoryGraph::insert(MemNode node) {
  const MemKind kind = node.kind;
  const std::size_t list = layer_list(node.layer);
  std::string key = node.key;
  std::optional<std::string> fact_id = node.fact_id;
  const NodeIndex index = graph_.add_node(std::move(node));
  node_changed(index);
  if (fact_id) fact_index_[std::move(*fact_id)] = index;
  key_index_[std::move(key)].push_back(index);
  layers_[list].push_back(index);
  if (is_conversation(kind)) {
    if (last_conversation_) add_edge(*last_conversation_, index, EdgeKind::next_turn, 1.0f);
    last_conversation_ = index;
  }
  return index;
}

std::unordered_set<NodeIndex> MemoryGraph::supersede(NodeIndex new_node, const std::string& old_fact_id) {
  const auto found = fact_index_.find(old_fact_id);
  if (found == fact_index_.end()) return {};
  const NodeIndex old = found->second;
  std::unordered_set<NodeIndex> affected{old};
  MemNode* old_node = graph_.node(old);
  if (old_node == nullptr) return affected;
  old_node->kind = MemKind::superseded;
  node_changed(old);
  if (graph_.contains_node(new_node)) add_edge(new_node, old, EdgeKind::supersedes, 1.0f);
  // A dependant is the source of a `DependsOn` edge into `old`: exactly the
  // nodes whose own out-lists hold such an edge.
  std::vector<NodeIndex> dependants;
  for (const EdgeIndex e : graph_.in_edges(old)) {
    if (graph_.edge(e)->kind == EdgeKind::depends_on) dependants.push_back(graph_.source(e));
  }
  for (const NodeIndex dependant : dependants) {
    affected.insert(dependant);
    MemNode& node = *graph_.node(dependant);
    if (node.kind == MemKind::derived) {
      node.kind = MemKind::invalidated;
      node_changed(dependant);
    }
  }
  return affected;
}

void MemoryGraph::remove_from_indexes(NodeIndex index, const std::string& key, std::uint8_t layer,
                                      const std::optional<std::string>& fact_id) {
  remove_from_maps(index, key, fact_id);
  std::erase(layers_[layer_list(layer)], index);
}

void MemoryGraph::remove_from_maps(NodeIndex index, const std::string& key, const std::optional<std::string>& fact_id) {
  if (fact_id) {
    const auto found = fact_index_.find(*fact_id);
    if (found != fact_index_.end() && found->second == index) fact_index_.erase(found);
  }
  if (const auto found = key_index_.find(key); found != key_index_.end()) {
    std::erase(found->second, index);
    if (found->second.empty()) key_index_.erase(found);
  }
}

bool MemoryGraph::remove_node(NodeIndex index) {
  const MemNode* node = graph_.node(index);
  if (node == nullptr) return false;
  unindex_and_remove(index);
  return true;
}

void MemoryGraph::unindex_and_remove(NodeIndex index) {
  const MemNode& node = *graph_.node(index);
  remove_from_indexes(index, node.key, node.layer, node.fact_id);
  remove_live(index);
}

void MemoryGraph::unindex_and_remove_all(std::span<const NodeIndex> indices) {
  // Each layer list is filtered once for the whole batch: removing one index
  // at a time would scan a list of every fact once per collected node.
  std::vector<std::uint8_t> leaving(graph_.node_bound(), 0);
  bool any = false;
  for (const NodeIndex index : indices) {
    const MemNode* node = graph_.node(index);
    if (node == nullptr) continue;
    remove_from_maps(index, node->key, node->fact_id);
    leaving[index] |= static_cast<std::uint8_t>(1u << layer_list(node->layer));
    any = true;
    remove_live(index);
  }
  if (!any) return;
  for (std::size_t list = 0; list < 4; ++list) {
    std::erase_if(layers_[list], [&](NodeIndex index) { return (leaving[index] >> list) & 1u; });
  }
}

void MemoryGraph::remove_live(NodeIndex index) {
  // The tail of the chain must never outlive its node: a later turn would
  // be linked from a vacant slot, or from the slot's next occupant.
  if (last_conversation_ == index) last_conversation_.reset();
  partitions_.erase(index);
  node_changed(index);
  graph_.remove_node(index);
}

void MemoryGraph::remove_conversation_nodes(std::span<const NodeIndex> indices) {
  unindex_and_remove_all(indices);

  std::vector<std::pair<NodeIndex, halyn_core::DateTime>> timed;
  for (const NodeIndex index : graph_.node_indices()) {
    const MemNode& node = *graph_.node(index);
    if (is_conversation(node.kind) && node.ts) timed.emplace_back(index, *node.ts);
  }
  std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.second < b.second; });

  std::vector<EdgeIndex> chain;
  for (const EdgeIndex e : graph_.edge_indices()) {
    if (graph_.edge(e)->kind == EdgeKind::next_turn) chain.push_back(e);
  }
  for (const EdgeIndex e : chain) graph_.remove_edge(e);
  for (std::size_t i = 1; i < timed.size(); ++i) {
    add_edge(timed[i - 1].first, timed[i].first, EdgeKind::next_turn, 1.0f);
  }
  last_conversation_ = timed.empty() ? std::nullopt : std::optional<NodeIndex>(timed.back().first);
}

std::optional<NodeIndex> MemoryGraph::superseder_of(NodeIndex index) const {
  for (const EdgeIndex in : graph_.in_edges(index)) {
    const NodeIndex source = graph_.source(in);
    for (const EdgeIndex out : graph_.out_edges(source)) {
      if (graph_.edge(out)->kind == EdgeKind::supersedes && graph_.target(out) == index) return source;
    }
  }
  return std::nullopt;
}

std::size_t MemoryGraph::gc_superseded(std::uint32_t depth) {
  std::vector<NodeIndex> collected;
  for (const NodeIndex candidate : graph_.node_indices()) {
    if (!is_retired(graph_.node(candidate)->kind)) continue;
    NodeIndex current = candidate;
    std::uint64_t steps = 0;
    while (true) {
      const std::optional<NodeIndex> superseder = superseder_of(current);
      if (!superseder) {
        collected.push_back(candidate);
        break;
      }
      ++steps;
      const MemNode* node = graph_.node(*superseder);
      if (node != nullptr && !is_retired(node->kind)) {
        if (steps > depth) collected.push_back(candidate);
        break;
      }
      if (steps > depth) {
        collected.push_back(candidate);
        break;
      }
      current = *superseder;
    }
  }
  unindex_and_remove_all(collected);
  return collected.size();
}

void MemoryGraph::prune_expired(halyn_core::DateTime now) {
  std::vector<NodeIndex> expired;
  for (const NodeIndex index : graph_.node_indices()) {
    const MemNode& node = *graph_.node(index);
    if (node.valid_until && *node.valid_until <= now) expired.push_back(index);
  }
  unindex_and_remove_all(expired);
}

std::vector<NodeRef> MemoryGraph::valid_facts() const {
  std::vector<NodeRef> out;
  for (const NodeIndex index : layers_[1]) {
    const MemNode* node = graph_.node(index);
    if (node != nullptr && node->kind == MemKind::fact) out.push_back({index, node});
  }
  return out;
}

std::vector<NodeRef> MemoryGraph::nodes_by_layer(std::uint8_t layer) const {
  std::vector<NodeRef> out;
  for (const NodeIndex index : layers_[layer_list(layer)]) {
    if (const MemNode* node = graph_.node(index)) out.push_back({index, node});
  }
  return out;
}

std::optional<NodeRef> MemoryGraph::get_by_fact_id(const std::string& fact_id) const {
  const auto found = fact_index_.find(fact_id);
  if (found == fact_index_.end()) return std::nullopt;
  const MemNode* node = graph_.node(found->second);
  if (node == nullptr) return std::nullopt;
  return NodeRef{found->second, node};
}

std::optional<Partition> MemoryGraph::partition_of(NodeIndex index) const {
  if (partitions_.empty()) return std::nullopt;
  const auto found = partitions_.find(index);
  if (found == partitions_.end()) return std::nullopt;
  return found->second;
}

void MemoryGraph::set_partition(NodeIndex index, std::optional<Partition> partition) {
  if (graph_.contains_node(index)) partitions_[index] = std::move(partition);
}

EdgeIndex MemoryGraph::add_edge(NodeIndex from, NodeIndex to, EdgeKind kind, float weight) {
  // Retrieval has a propagation factor only up to kind 7.
  if (static_cast<std::uint8_t>(kind) > kMaxEdgeKind) throw std::invalid_argument("edge kind above 7");
  return graph_.add_edge(from, to, MemEdge{kind, weight, halyn_core::DateTime::now()});
}

MemNode* MemoryGraph::node_mut(NodeIndex index) {
  MemNode* node = graph_.node(index);
  if (node != nullptr) node_changed(index);
  return node;
}

std::span<const NodeIndex> MemoryGraph::nodes_with_key(const std::string& key) const {
  const auto found = key_index_.find(key);
  if (found == key_index_.end()) return {};
  return found->second;
}

}  // namespace halyn_memgine::graph
