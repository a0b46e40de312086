// The retrieval benchmark's harness, shared with the PageRank cross-check
// test: a memory graph generated as fact ingest shapes it, its queries, the
// exchange file the networkx peer (bench/memory_retrieval_bench.py) reads,
// and the comparison of both sides' top hits.
//
// Everything is generated from a fixed seed with a generator of our own, so
// the graph and the queries are the same on every machine and every run.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "halyn/core/datetime.hpp"
#include "halyn/core/json.hpp"
#include "halyn/memgine/graph/memory_graph.hpp"
#include "halyn/memgine/graph/skill_record.hpp"
#include "halyn/memgine/graph/text_analysis.hpp"

namespace retrieval_harness {

using namespace halyn_memgine::graph;

// splitmix64: small, fast, and the same everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // Uniform in [low, high].
  std::size_t between(std::size_t low, std::size_t high) { return low + next() % (high - low + 1); }
  bool chance(double p) { return unit() < p; }

 private:
  std::uint64_t state_;
};

// The words of the twelve synonym groups, each group sorted: the first two
// of each are part of the vocabulary, the others only ever appear in queries.
inline const std::vector<std::vector<std::string>>& synonym_words() {
  static const std::vector<std::vector<std::string>> groups = [] {
    std::vector<std::vector<std::string>> out;
    for (const char* head : {"auth", "db", "err", "config", "msg", "req", "resp", "mem", "exec", "parse", "serial",
                             "nav"}) {
      const TermSet group = synonym_expand(head);
      std::vector<std::string>& words = out.emplace_back(group.begin(), group.end());
      std::sort(words.begin(), words.end());
    }
    return out;
  }();
  return groups;
}

// Words ranked by frequency, drawn with Zipf's law (exponent 1.07).
class Vocabulary {
 public:
  static constexpr std::size_t kSize = 3000;

  explicit Vocabulary(Random& random) {
    // Consonant-vowel syllables without q, x and z, so that the words of
    // queries meant to match nothing (built from those letters) are never
    // part of a node's text.
    static constexpr std::string_view kConsonants = "bcdfghjklmnprstvw";
    static constexpr std::string_view kVowels = "aeiou";
    std::vector<std::string> words;
    std::unordered_set<std::string> seen;
    while (words.size() < kSize) {
      std::string word;
      const std::size_t syllables = random.between(2, 4);
      for (std::size_t s = 0; s < syllables; ++s) {
        word += kConsonants[random.next() % kConsonants.size()];
        word += kVowels[random.next() % kVowels.size()];
      }
      if (!seen.insert(word).second) continue;
      words.push_back(std::move(word));
    }
    // The synonym words of the vocabulary at ranks spread from frequent to rare.
    std::size_t rank = 15;
    for (const auto& group : synonym_words()) {
      for (std::size_t i = 0; i < 2; ++i) {
        words.insert(words.begin() + static_cast<std::ptrdiff_t>(rank), group[i]);
        rank += 97;
      }
    }
    words_ = std::move(words);
    double total = 0;
    for (std::size_t r = 0; r < words_.size(); ++r) {
      total += 1.0 / std::pow(static_cast<double>(r + 1), 1.07);
      cumulative_.push_back(total);
    }
    for (double& c : cumulative_) c /= total;
  }

  const std::string& draw(Random& random, std::size_t skip_top = 0) const {
    while (true) {
      const double u = random.unit();
      const auto rank = static_cast<std::size_t>(
          std::lower_bound(cumulative_.begin(), cumulative_.end(), u) - cumulative_.begin());
      if (rank >= skip_top) return words_[std::min(rank, words_.size() - 1)];
    }
  }

  // About `bytes` bytes of prose.
  std::string prose(Random& random, std::size_t bytes) const {
    std::string text;
    while (text.size() < bytes) {
      if (!text.empty()) text += random.chance(0.08) ? ". " : random.chance(0.08) ? ", " : " ";
      text += draw(random);
    }
    return text;
  }

 private:
  std::vector<std::string> words_;
  std::vector<double> cumulative_;
};

struct Corpus {
  MemoryGraph graph;
  std::vector<std::string> queries;
  std::size_t facts = 0;
};

// Ingests one fact as the memory engine does: `DependsOn` edges to the given
// facts, `Related` (0.5) edges to every current fact of the same key, then
// the supersession of `supersedes` when given.
inline NodeIndex ingest(MemoryGraph& g, std::string fact_id, std::string key, std::string content,
                        halyn_core::DateTime ts, const std::vector<NodeIndex>& depends_on,
                        const std::optional<std::string>& supersedes) {
  MemNode node;
  node.key = std::move(key);
  node.content_type = detect_content_type(content);
  node.content = std::move(content);
  node.scope = "project";
  node.authority = "user";
  node.fact_id = std::move(fact_id);
  node.ts = ts;
  node.kind = MemKind::fact;
  node.layer = 2;
  const std::string node_key = node.key;
  const NodeIndex index = g.insert(std::move(node));
  for (const NodeIndex dependency : depends_on) g.add_edge(index, dependency, EdgeKind::depends_on, 1.0f);
  const std::span<const NodeIndex> same_key = g.nodes_with_key(node_key);
  const std::vector<NodeIndex> related(same_key.begin(), same_key.end());
  for (const NodeIndex other : related) {
    if (other != index && g.node(other)->kind == MemKind::fact) g.add_edge(index, other, EdgeKind::related, 0.5f);
  }
  if (supersedes) g.supersede(index, *supersedes);
  return index;
}

// Whether some edge carries mass out of `n` (see retrieve_ppr_inner).
inline bool has_outflow(const MemoryGraph& g, NodeIndex n) {
  if (g.graph().out_edges(n).begin() != g.graph().out_edges(n).end()) return true;
  for (const EdgeIndex e : g.graph().in_edges(n)) {
    if (propagates_backwards(g.graph().edge(e)->kind)) return true;
  }
  return false;
}

// `facts` facts in key groups of 2 to 6, each with up to two dependencies on
// earlier facts (one when it would pass no mass on otherwise); 5 % supersede an earlier fact, 1 % of the time a skill and
// its trigger node join; 1 % carry a validity end. Then `queries` queries of
// 3 to 8 words: most drawn from the vocabulary, one in five of synonyms
// outside it, one in ten of words that occur nowhere.
inline Corpus build_corpus(std::size_t facts, std::size_t queries, std::uint64_t seed = 0x5EED) {
  Random random(seed);
  const Vocabulary vocabulary(random);
  Corpus corpus;
  corpus.facts = facts;
  MemoryGraph& g = corpus.graph;

  // Keys: each group's facts land at random places in the stream.
  std::vector<std::size_t> keys;
  for (std::size_t group = 0; keys.size() < facts; ++group) {
    const std::size_t size = std::min(random.between(2, 6), facts - keys.size());
    keys.insert(keys.end(), size, group);
  }
  if (facts >= 2 && std::count(keys.begin(), keys.end(), keys.back()) == 1) keys.back() = keys[keys.size() - 2];
  for (std::size_t i = keys.size(); i > 1; --i) std::swap(keys[i - 1], keys[random.next() % i]);

  const halyn_core::DateTime start{halyn_core::DateTime::TimePoint(std::chrono::seconds(1'700'000'000))};
  std::vector<NodeIndex> ingested;
  for (std::size_t i = 0; i < facts; ++i) {
    std::vector<NodeIndex> depends_on;
    const std::size_t dependencies = ingested.empty() ? 0 : random.between(0, 2);
    for (std::size_t d = 0; d < dependencies; ++d) depends_on.push_back(ingested[random.next() % ingested.size()]);
    std::optional<std::string> supersedes;
    if (!ingested.empty() && random.chance(0.05)) {
      // A current fact that already passes mass on, so that no node of the
      // graph is left without outflow once it is superseded.
      for (int attempt = 0; attempt < 20 && !supersedes; ++attempt) {
        const NodeIndex candidate = ingested[random.next() % ingested.size()];
        if (g.node(candidate)->kind == MemKind::fact && has_outflow(g, candidate)) supersedes = g.node(candidate)->fact_id;
      }
    }
    const halyn_core::DateTime ts(start.time_point() + std::chrono::seconds(i));
    const NodeIndex index = ingest(g, fmt::format("fact-{}", i), fmt::format("topic-{}", keys[i]),
                                   vocabulary.prose(random, 300), ts, depends_on, supersedes);
    // A fact with no dependency, no older fact of its key and nothing to
    // supersede would pass no mass on: it depends on one earlier fact.
    if (!has_outflow(g, index) && !ingested.empty()) {
      g.add_edge(index, ingested[random.next() % ingested.size()], EdgeKind::depends_on, 1.0f);
    }
    ingested.push_back(index);
    if (random.chance(0.01)) g.node_mut(index)->valid_until = halyn_core::DateTime(ts.time_point() + std::chrono::hours(1));

    if (random.chance(0.01)) {
      SkillMeta meta;
      meta.name = fmt::format("skill-{}", i);
      meta.code = vocabulary.prose(random, 120);
      meta.platform = "bench";
      meta.description = vocabulary.prose(random, 60);
      for (int k = 0; k < 3; ++k) meta.trigger.task_keywords.push_back(vocabulary.draw(random, 20));
      MemNode skill;
      skill.key = meta.name;
      skill.fact_id = "skill:" + meta.name;
      skill.kind = MemKind::skill;
      skill.content_type = ContentType::code;
      skill.scope = "global";
      skill.authority = "system";
      skill.content = meta.encode();
      MemNode trigger;
      trigger.key = "skill_trigger:" + meta.name;
      trigger.kind = MemKind::fact;
      trigger.content_type = ContentType::prose;
      trigger.scope = "global";
      trigger.authority = "system";
      trigger.content = meta.description;
      for (const std::string& keyword : meta.trigger.task_keywords) trigger.content += " " + keyword;
      const NodeIndex skill_index = g.insert(std::move(skill));
      g.add_edge(skill_index, g.insert(std::move(trigger)), EdgeKind::has_trigger, 1.0f);
    }
  }
  for (const NodeIndex n : g.graph().node_indices()) {
    if (!has_outflow(g, n)) throw std::logic_error(fmt::format("node {} has no outflow", n));
  }

  std::vector<std::string> outside;  // synonym words not in the vocabulary
  for (const auto& group : synonym_words()) outside.insert(outside.end(), group.begin() + 2, group.end());
  for (std::size_t q = 0; q < queries; ++q) {
    const std::size_t words = random.between(3, 8);
    std::string query;
    for (std::size_t w = 0; w < words; ++w) {
      if (w > 0) query += ' ';
      if (q % 10 == 9) {
        query += "zq" + std::string(1, static_cast<char>('a' + random.next() % 26)) + "x";
      } else if (q % 5 == 3) {
        query += outside[random.next() % outside.size()];
      } else {
        query += vocabulary.draw(random, 20);
      }
    }
    corpus.queries.push_back(std::move(query));
  }
  return corpus;
}

struct QueryRun {
  Seeds seeds;
  std::vector<RetrievalHit> hits;
};

// The call fact scoring makes: 5 seeds, then 50 hits at damping 0.5 within
// the seeds' partitions. No seeds, no PageRank.
inline QueryRun run_query(const MemoryGraph& g, const std::string& query) {
  QueryRun run;
  run.seeds = g.find_seeds_weighted(query, 5);
  if (!run.seeds.nodes.empty()) {
    run.hits = g.retrieve_ppr_inner(run.seeds.nodes, std::span<const float>(run.seeds.scores), 50, true, 0.5f);
  }
  return run;
}

// The exchange file: the live nodes with their kinds, the edges with their
// ends, kinds and weights, then per query its seeds with their weights and
// our hits. Numbers of 32-bit floats are written with 9 digits, which read
// back exactly.
inline void write_exchange(const std::string& path, const MemoryGraph& g, const std::vector<QueryRun>& runs) {
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) throw std::runtime_error("cannot write " + path);
  std::fprintf(out, "nodes %zu\n", g.graph().node_count());
  for (const NodeIndex n : g.graph().node_indices()) std::fprintf(out, "%u %u\n", n, unsigned(g.node(n)->kind));
  std::fprintf(out, "edges %zu\n", g.graph().edge_count());
  for (const EdgeIndex e : g.graph().edge_indices()) {
    const MemEdge& edge = *g.graph().edge(e);
    std::fprintf(out, "%u %u %u %.9g\n", g.graph().source(e), g.graph().target(e), unsigned(edge.kind),
                 static_cast<double>(edge.weight));
  }
  std::fprintf(out, "queries %zu\n", runs.size());
  for (const QueryRun& run : runs) {
    std::fprintf(out, "query %zu %zu\n", run.seeds.nodes.size(), run.hits.size());
    for (std::size_t i = 0; i < run.seeds.nodes.size(); ++i) {
      std::fprintf(out, "%u %.9g\n", run.seeds.nodes[i], static_cast<double>(run.seeds.scores[i]));
    }
    for (const RetrievalHit& hit : run.hits) std::fprintf(out, "%u %.9g\n", hit.node, static_cast<double>(hit.score));
  }
  if (std::fclose(out) != 0) throw std::runtime_error("cannot write " + path);
}

struct PeerHit {
  NodeIndex node = 0;
  double score = 0;
};

// Per query, the peer's hits: [[node, score], ...], best first, one more
// than we keep so that a near tie at the cut can be told from a fault.
inline std::vector<std::vector<PeerHit>> peer_hits(const halyn_core::json::Json& reply) {
  std::vector<std::vector<PeerHit>> out;
  for (const auto& query : reply.at("hits")) {
    std::vector<PeerHit>& hits = out.emplace_back();
    for (const auto& hit : query) hits.push_back({hit.at(0).get<NodeIndex>(), hit.at(1).get<double>()});
  }
  return out;
}

struct Agreement {
  std::size_t agreeing = 0;
  double largest_difference = 0;  // |our score - the peer's| over shared nodes
  std::vector<std::string> faults;  // one line per disagreeing query
};

// Both lists hold the same nodes in the same order, except that nodes whose
// peer scores differ by less than 1e-4 of the peer's top score may trade
// places: each of our hits must be one of the peer's (the peer's one past
// the cut included) and score, on the peer's side, within that tolerance of
// the peer's hit at the same place.
inline Agreement compare(const std::vector<QueryRun>& runs, const std::vector<std::vector<PeerHit>>& peer) {
  Agreement agreement;
  for (std::size_t q = 0; q < runs.size(); ++q) {
    const std::vector<RetrievalHit>& ours = runs[q].hits;
    const std::vector<PeerHit> theirs = q < peer.size() ? peer[q] : std::vector<PeerHit>{};
    const double tolerance = theirs.empty() ? 0 : 1e-4 * theirs.front().score;
    std::string fault;
    if (theirs.size() < ours.size() || theirs.size() > ours.size() + 1 ||
        (theirs.size() == ours.size() + 1 && ours.size() < 50)) {
      fault = fmt::format("{} hits, the peer {}", ours.size(), theirs.size());
    }
    for (std::size_t i = 0; fault.empty() && i < ours.size(); ++i) {
      const auto same = std::find_if(theirs.begin(), theirs.end(),
                                     [&](const PeerHit& hit) { return hit.node == ours[i].node; });
      if (same == theirs.end()) {
        fault = fmt::format("hit {}: node {} is none of the peer's", i, ours[i].node);
      } else if (std::fabs(same->score - theirs[i].score) >= tolerance) {
        fault = fmt::format("hit {}: node {} (peer score {:.9g}) where the peer has node {} ({:.9g})", i, ours[i].node,
                            same->score, theirs[i].node, theirs[i].score);
      }
      if (same != theirs.end()) {
        agreement.largest_difference = std::max(agreement.largest_difference, std::fabs(same->score - ours[i].score));
      }
    }
    if (fault.empty()) {
      ++agreement.agreeing;
    } else {
      agreement.faults.push_back(fmt::format("query {}: {}", q, fault));
    }
  }
  return agreement;
}

}  // namespace retrieval_harness
