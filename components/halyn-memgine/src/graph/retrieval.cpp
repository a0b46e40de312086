// Seed finding and the personalised PageRank over the memory graph.
#include "graph/pagerank.hpp"
#include "graph/seed_index.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "halyn/memgine/graph/memory_graph.hpp"
#include "halyn/memgine/graph/text_analysis.hpp"

namespace halyn_memgine::graph {
namespace {

constexpr float kTeleportCap = 0.4f;
constexpr int kMaxPasses = 30;
constexpr double kConvergence = 1e-6;
constexpr float kMinRank = 1e-6f;

constexpr float kFactors[kMaxEdgeKind + 1] = {0.3f, 0.8f, 0.6f, 0.9f, 0.5f, 0.85f, 0.9f, 0.4f};

template <class Hit>
void sort_best_first(std::vector<Hit>& hits) {
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.score > b.score; });
}

struct ScoredSeed {
  NodeIndex node = 0;
  float score = 0;
};

// A query term and the ids its match tiers look up.
struct QueryTerm {
  std::string text;
  float weight = 1.0f;
  std::optional<internal::TermId> term;  // none: no node holds it
  std::optional<internal::TermId> stem;
  std::vector<internal::TermId> synonym_terms;
  std::vector<internal::TermId> synonym_stems;
};

// Match tiers, weakest first, and the multiple of the term weight each adds.
enum Tier : std::uint8_t { kNoMatch, kSubstring, kSynonym, kStem, kExact };
constexpr float kTierFactor[] = {0.0f, 1.0f, 1.5f, 2.0f, 3.0f};

float idf(float documents, std::uint32_t frequency) {
  return std::max(std::log(documents / static_cast<float>(frequency + 1)), 0.1f);
}

}  // namespace

float propagation_factor(EdgeKind kind) { return kFactors[static_cast<std::uint8_t>(kind)]; }

bool propagates_backwards(EdgeKind kind) { return kind != EdgeKind::supersedes && kind != EdgeKind::next_turn; }

std::unordered_map<std::string, float> MemoryGraph::compute_corpus_idf() const {
  const float documents = static_cast<float>(std::max<std::size_t>(graph_.node_count(), 1));
  std::unordered_map<std::string, float> out;
  seed_index().for_each_term(
      [&](const std::string& term, std::uint32_t frequency) { out.emplace(term, idf(documents, frequency)); });
  return out;
}

Seeds MemoryGraph::find_seeds_weighted(std::string_view query, std::size_t k) const {
  const TermSet terms = tokenize(query);
  if (terms.empty()) return {};
  const internal::SeedIndex& index = seed_index();
  const float documents = static_cast<float>(std::max<std::size_t>(graph_.node_count(), 1));

  std::vector<QueryTerm> query_terms;
  for (const std::string& term : terms) {
    QueryTerm& q = query_terms.emplace_back();
    q.text = term;
    q.term = index.find(term);
    q.stem = index.find(stem(term));
    if (q.term && index.document_frequency(*q.term) > 0) q.weight = idf(documents, index.document_frequency(*q.term));
    for (const std::string& synonym : synonym_expand(term)) {
      if (const auto id = index.find(synonym)) q.synonym_terms.push_back(*id);
      if (const auto id = index.find(stem(synonym))) q.synonym_stems.push_back(*id);
    }
  }
  // A fixed order of the query terms, so that every node's score is summed
  // the same way on every call.
  std::sort(query_terms.begin(), query_terms.end(), [](const QueryTerm& a, const QueryTerm& b) { return a.text < b.text; });
  float normaliser = 0;
  for (const QueryTerm& q : query_terms) normaliser += 3.0f * q.weight;

  // Each term in turn gives every node it matches its best tier and adds
  // that tier's share to the node's score, so that each score is summed in
  // term order, as a walk over the nodes would sum it.
  std::vector<float> score(index.slot_bound(), 0.0f);
  std::vector<std::uint8_t> tier(index.slot_bound(), kNoMatch);
  std::vector<NodeIndex> matched;
  const auto raise_to = [&](Tier to) {
    return [&, to](NodeIndex node) {
      if (tier[node] == kNoMatch) matched.push_back(node);
      tier[node] = std::max<std::uint8_t>(tier[node], to);
    };
  };
  for (const QueryTerm& q : query_terms) {
    matched.clear();
    index.for_each_containing(q.text, raise_to(kSubstring));
    for (const internal::TermId id : q.synonym_terms) index.for_each_with_term(id, raise_to(kSynonym));
    for (const internal::TermId id : q.synonym_stems) index.for_each_with_stem(id, raise_to(kSynonym));
    if (q.stem) index.for_each_with_stem(*q.stem, raise_to(kStem));
    if (q.term) index.for_each_with_term(*q.term, raise_to(kExact));
    for (const NodeIndex node : matched) {
      score[node] += kTierFactor[tier[node]] * q.weight;
      tier[node] = kNoMatch;
    }
  }

  std::vector<ScoredSeed> scored;
  for (NodeIndex node = 0; node < score.size(); ++node) {
    if (normaliser > 0 && score[node] / normaliser > 0) scored.push_back({node, score[node] / normaliser});
  }
  sort_best_first(scored);
  if (scored.size() > k) scored.resize(k);

  Seeds seeds;
  for (const ScoredSeed& seed : scored) {
    seeds.nodes.push_back(seed.node);
    seeds.scores.push_back(seed.score);
  }
  return seeds;
}

namespace internal {

PageRank personalised_pagerank(const Graph& graph, std::span<const NodeIndex> seeds,
                               std::optional<std::span<const float>> weights, float d) {
  PageRank out;
  if (seeds.empty() || graph.node_count() == 0) return out;

  // Live nodes numbered in index order, retired ones included.
  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> position(graph.node_bound(), kNone);
  std::vector<NodeIndex>& order = out.order;
  order.reserve(graph.node_count());
  for (const NodeIndex index : graph.node_indices()) {
    position[index] = static_cast<std::uint32_t>(order.size());
    order.push_back(index);
  }
  const std::size_t n = order.size();

  std::vector<float> teleport(n, 0.0f);
  float sum = 0;
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    if (!graph.contains_node(seeds[i])) continue;
    const float weight = weights && i < weights->size() ? (*weights)[i] : 1.0f;
    teleport[position[seeds[i]]] = weight;
    sum += weight;
  }
  if (sum > 0) {
    for (float& p : teleport) p /= sum;
  }
  bool capped = false;
  for (float& p : teleport) {
    if (p > kTeleportCap) {
      p = kTeleportCap;
      capped = true;
    }
  }
  if (capped) {
    float capped_sum = 0;
    for (const float p : teleport) capped_sum += p;
    if (capped_sum > 0) {
      for (float& p : teleport) p /= capped_sum;
    }
  }

  // Each node's flows as one row: its out-edges, then its in-edges of the
  // kinds that carry mass backwards, each with its effective weight.
  std::vector<std::uint32_t> row_start(n + 1, 0);
  std::vector<std::uint32_t> flow_to;
  std::vector<float> flow_weight;
  std::vector<float> out_weight(n, 0.0f);
  flow_to.reserve(graph.edge_count() * 2);
  flow_weight.reserve(graph.edge_count() * 2);
  for (std::size_t u = 0; u < n; ++u) {
    const NodeIndex index = order[u];
    for (const EdgeIndex e : graph.out_edges(index)) {
      const MemEdge& edge = *graph.edge(e);
      const float effective = edge.weight * propagation_factor(edge.kind);
      flow_to.push_back(position[graph.target(e)]);
      flow_weight.push_back(effective);
      out_weight[u] += effective;
    }
    for (const EdgeIndex e : graph.in_edges(index)) {
      const MemEdge& edge = *graph.edge(e);
      if (!propagates_backwards(edge.kind)) continue;
      const float effective = edge.weight * propagation_factor(edge.kind);
      flow_to.push_back(position[graph.source(e)]);
      flow_weight.push_back(effective);
      out_weight[u] += effective;
    }
    row_start[u + 1] = static_cast<std::uint32_t>(flow_to.size());
  }

  // A node with out-weight 0 passes nothing on: its share d x r leaves.
  // Nodes near the 1e-6 floor start and stop passing mass on from one pass
  // to the next, so the change often settles around 1e-5 and the walk runs
  // all 30 passes; the ranks above the floor have converged by then.
  std::vector<float>& rank = out.rank;
  rank = teleport;
  std::vector<float> next(n);
  while (out.passes < kMaxPasses) {
    ++out.passes;
    for (std::size_t v = 0; v < n; ++v) next[v] = (1.0f - d) * teleport[v];
    for (std::size_t u = 0; u < n; ++u) {
      if (rank[u] < kMinRank || out_weight[u] == 0.0f) continue;
      const float share = d * rank[u] / out_weight[u];
      for (std::uint32_t f = row_start[u]; f < row_start[u + 1]; ++f) next[flow_to[f]] += flow_weight[f] * share;
    }
    double change = 0;
    for (std::size_t v = 0; v < n; ++v) change += std::fabs(static_cast<double>(rank[v]) - next[v]);
    rank.swap(next);
    if (change < kConvergence) break;
  }
  return out;
}

}  // namespace internal

std::vector<RetrievalHit> MemoryGraph::retrieve_ppr_inner(std::span<const NodeIndex> seeds,
                                                          std::optional<std::span<const float>> weights,
                                                          std::size_t top_k, bool same_partition, float d) const {
  const internal::PageRank walk = internal::personalised_pagerank(graph_, seeds, weights, d);
  std::vector<RetrievalHit> hits;
  for (std::size_t u = 0; u < walk.order.size(); ++u) {
    if (walk.rank[u] >= kMinRank && !is_retired(graph_.node(walk.order[u])->kind)) {
      hits.push_back({walk.order[u], walk.rank[u]});
    }
  }
  sort_best_first(hits);
  if (same_partition) filter_same_partition(hits, seeds);
  if (hits.size() > top_k) hits.resize(top_k);
  return hits;
}

void MemoryGraph::filter_same_partition(std::vector<RetrievalHit>& hits, std::span<const NodeIndex> seeds) const {
  if (seeds.empty() || partitions_.empty()) return;
  std::vector<std::optional<Partition>> allowed;
  for (const NodeIndex seed : seeds) {
    std::optional<Partition> partition = partition_of(seed);
    if (std::find(allowed.begin(), allowed.end(), partition) == allowed.end()) allowed.push_back(std::move(partition));
  }
  std::erase_if(hits, [&](const RetrievalHit& hit) {
    return std::find(allowed.begin(), allowed.end(), partition_of(hit.node)) == allowed.end();
  });
}

}  // namespace halyn_memgine::graph
