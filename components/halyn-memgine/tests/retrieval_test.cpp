#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "graph_fixtures.hpp"

namespace retrieval_test {

using namespace graph_fixtures;
using halyn_memgine::graph::RetrievalHit;
using halyn_memgine::graph::Seeds;

// The score `find_seeds_weighted` gives `node` for `query`, 0 when it is no seed.
float seed_score(const MemoryGraph& g, std::string_view query, NodeIndex node) {
  const Seeds seeds = g.find_seeds_weighted(query, 100);
  for (std::size_t i = 0; i < seeds.nodes.size(); ++i) {
    if (seeds.nodes[i] == node) return seeds.scores[i];
  }
  return 0;
}

std::vector<NodeIndex> hit_nodes(const std::vector<RetrievalHit>& hits) {
  std::vector<NodeIndex> out;
  for (const RetrievalHit& hit : hits) out.push_back(hit.node);
  return out;
}

float rank_of(const std::vector<RetrievalHit>& hits, NodeIndex node) {
  for (const RetrievalHit& hit : hits) {
    if (hit.node == node) return hit.score;
  }
  return 0;
}

std::vector<RetrievalHit> ppr(const MemoryGraph& g, std::vector<NodeIndex> seeds, std::vector<float> weights = {},
                              std::size_t top_k = 50) {
  return g.retrieve_ppr_inner(seeds, weights.empty() ? std::nullopt : std::optional<std::span<const float>>(weights),
                              top_k, true, 0.5f);
}

TEST(FindSeeds, MatchTiersScoreAgainstThreePerTerm) {
  MemoryGraph g;
  const NodeIndex word = g.insert(fact("k1", "1", "the gate opened"));
  const NodeIndex inside = g.insert(fact("k2", "2", "the gateway opened"));
  const NodeIndex stemmed = g.insert(fact("k3", "3", "one cat here"));
  const NodeIndex synonym = g.insert(fact("k4", "4", "an exception occurred"));
  const NodeIndex retired = g.insert(node("k5", MemKind::superseded, 2, "the gate cats exception"));
  MemNode code = fact("k6", "6", "fn parseHttpRequest() {}");
  code.content_type = ContentType::rust;
  const NodeIndex identifier = g.insert(std::move(code));

  struct Case {
    std::string query;
    NodeIndex node;
    float score;
  };
  const Case cases[] = {
      {"gate", word, 1.0f},
      {"gate", inside, 1.0f / 3},
      {"cats", stemmed, 2.0f / 3},
      {"error", synonym, 0.5f},
      {"gate", retired, 0},
      // Node text is lower-cased before it is split: the identifier is one term.
      {"parseHttpRequest", identifier, 1.0f},
      {"http", identifier, 1.0f / 3},
      {"request", identifier, 1.0f / 3},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(seed_score(g, c.query, c.node), c.score) << c.query << " " << c.node;
}

TEST(FindSeeds, TermsWeighByCorpusRarity) {
  MemoryGraph g;
  const NodeIndex rare = g.insert(fact("a", "a", "alpha common"));
  g.insert(fact("b", "b", "common"));
  g.insert(fact("c", "c", "common"));
  g.insert(fact("d", "d", "common"));
  const auto idf = g.compute_corpus_idf();
  const float w_alpha = idf.at("alpha");
  const float w_common = idf.at("common");
  // Both terms match `rare` exactly; a missing term matched nowhere weighs 1.
  EXPECT_FLOAT_EQ(seed_score(g, "alpha common", rare), 1.0f);
  EXPECT_FLOAT_EQ(seed_score(g, "alpha zzz", rare), 3 * w_alpha / (3 * w_alpha + 3 * 1.0f));
  EXPECT_FLOAT_EQ(seed_score(g, "common zzz", rare), 3 * w_common / (3 * w_common + 3 * 1.0f));
}

TEST(FindSeeds, BestFirstTiesInIndexOrderAndAtMostK) {
  MemoryGraph g;
  const NodeIndex first = g.insert(fact("x", "1", "apple pie"));
  const NodeIndex best = g.insert(fact("y", "2", "apple tart"));
  const NodeIndex second = g.insert(fact("z", "3", "apple cake"));
  g.insert(fact("w", "4", "nothing"));
  const Seeds all = g.find_seeds_weighted("apple tart", 10);
  EXPECT_EQ(all.nodes, (std::vector<NodeIndex>{best, first, second}));
  EXPECT_EQ(all.scores.size(), 3u);
  EXPECT_FLOAT_EQ(all.scores[1], all.scores[2]);
  EXPECT_EQ(g.find_seeds_weighted("apple tart", 2).nodes, (std::vector<NodeIndex>{best, first}));
  EXPECT_TRUE(g.find_seeds_weighted("apple", 0).nodes.empty());
}

TEST(FindSeeds, AQueryOfSeparatorsOrOfUnknownWordsHasNoSeeds) {
  MemoryGraph g;
  g.insert(fact("k", "1", "some text"));
  for (const std::string query : {"", " ,-./:_ ", "zzz qqq"}) {
    const Seeds seeds = g.find_seeds_weighted(query, 5);
    EXPECT_TRUE(seeds.nodes.empty()) << query;
    EXPECT_TRUE(seeds.scores.empty()) << query;
  }
  EXPECT_TRUE(MemoryGraph().find_seeds_weighted("text", 5).nodes.empty());
}

TEST(PersonalisedPageRank, TheTeleportVectorIsNormalisedCappedAndRenormalisedOnce) {
  struct Case {
    std::vector<float> weights;
    std::vector<float> ranks;  // (1 - d) x teleport, the seeds having no edges
  };
  const Case cases[] = {
      {{1.0f}, {0.5f}},
      {{0.9f, 0.1f}, {0.4f, 0.1f}},
      {{3.0f, 1.0f, 1.0f}, {0.5f * 0.4f / 0.8f, 0.5f * 0.2f / 0.8f, 0.5f * 0.2f / 0.8f}},
      {{1.0f, 1.0f, 1.0f}, {0.5f / 3, 0.5f / 3, 0.5f / 3}},
  };
  for (const Case& c : cases) {
    MemoryGraph g;
    std::vector<NodeIndex> seeds;
    for (std::size_t i = 0; i < c.weights.size(); ++i) seeds.push_back(g.insert(fact("s", std::to_string(i))));
    g.insert(fact("other", "other"));
    const auto hits = ppr(g, seeds, c.weights);
    ASSERT_EQ(hits.size(), c.ranks.size());
    for (std::size_t i = 0; i < seeds.size(); ++i) EXPECT_FLOAT_EQ(rank_of(hits, seeds[i]), c.ranks[i]) << i;
  }
}

TEST(PersonalisedPageRank, MissingWeightsCountOneAndVacantSeedsAreSkipped) {
  MemoryGraph g;
  const NodeIndex a = g.insert(fact("a", "a"));
  const NodeIndex b = g.insert(fact("b", "b"));
  const NodeIndex gone = g.insert(fact("c", "c"));
  g.remove_node(gone);
  const std::vector<float> weights = {3.0f};
  const std::vector<NodeIndex> seeds = {a, gone, b};
  const auto hits = g.retrieve_ppr_inner(seeds, std::span<const float>(weights), 50, false, 0.5f);
  // 0.75 and 0.25, then 0.75 capped to 0.4 and both renormalised.
  EXPECT_FLOAT_EQ(rank_of(hits, a), 0.5f * 0.4f / 0.65f);
  EXPECT_FLOAT_EQ(rank_of(hits, b), 0.5f * 0.25f / 0.65f);
  EXPECT_TRUE(ppr(g, {}).empty());
  EXPECT_TRUE(ppr(MemoryGraph(), {0}).empty());
}

TEST(PersonalisedPageRank, DependenciesCarryMassBothWays) {
  MemoryGraph g;
  const NodeIndex a = g.insert(fact("a", "a"));
  const NodeIndex b = g.insert(fact("b", "b"));
  g.add_edge(a, b, EdgeKind::depends_on, 1.0f);
  const auto hits = ppr(g, {a});
  // The fixed point of A = 0.5 + 0.5 B, B = 0.5 A.
  EXPECT_NEAR(rank_of(hits, a), 2.0f / 3, 1e-5);
  EXPECT_NEAR(rank_of(hits, b), 1.0f / 3, 1e-5);
  EXPECT_EQ(hit_nodes(hits), (std::vector<NodeIndex>{a, b}));
}

TEST(PersonalisedPageRank, SupersessionCarriesMassForwardOnlyAndRetiredNodesAreNoHits) {
  MemoryGraph g;
  const NodeIndex old = g.insert(fact("old", "old"));
  const NodeIndex dependency = g.insert(fact("dep", "dep"));
  g.add_edge(old, dependency, EdgeKind::depends_on, 1.0f);
  const NodeIndex current = g.insert(fact("new", "new"));
  g.supersede(current, "old");

  // From the new node: through the retired node to its dependency.
  const auto forward = ppr(g, {current});
  EXPECT_EQ(hit_nodes(forward), (std::vector<NodeIndex>{current, dependency}));
  EXPECT_FLOAT_EQ(rank_of(forward, current), 0.5f);
  EXPECT_GT(rank_of(forward, dependency), 0.0f);
  // From the dependency: back to the retired node, which passes nothing on.
  EXPECT_EQ(hit_nodes(ppr(g, {dependency})), std::vector<NodeIndex>{dependency});
}

TEST(PersonalisedPageRank, NextTurnCarriesMassForwardOnly) {
  MemoryGraph g;
  const NodeIndex first = g.insert(node("t1", MemKind::turn, 3));
  const NodeIndex second = g.insert(node("t2", MemKind::turn, 3));
  EXPECT_EQ(hit_nodes(ppr(g, {first})), (std::vector<NodeIndex>{first, second}));
  EXPECT_EQ(hit_nodes(ppr(g, {second})), std::vector<NodeIndex>{second});
}

TEST(PersonalisedPageRank, EveryEdgeKindPropagatesByItsFactor) {
  // A seed with an edge of the kind under test to one leaf and a
  // `Supersedes` edge (effective weight 0.3) to another: the seed's flow
  // splits by effective weight. A kind that carries mass backwards also
  // returns the leaf's whole flow to the seed.
  struct Case {
    std::uint8_t kind;
    float factor;
    bool backwards;
  };
  const Case cases[] = {{0, 0.3f, false}, {1, 0.8f, true}, {2, 0.6f, true},  {3, 0.9f, true},
                        {4, 0.5f, false}, {5, 0.85f, true}, {6, 0.9f, true}, {7, 0.4f, true}};
  for (const Case& c : cases) {
    MemoryGraph g;
    const NodeIndex seed = g.insert(fact("s", "s"));
    const NodeIndex leaf = g.insert(fact("k", "k"));
    const NodeIndex reference = g.insert(fact("r", "r"));
    g.add_edge(seed, leaf, static_cast<EdgeKind>(c.kind), 1.0f);
    g.add_edge(seed, reference, EdgeKind::supersedes, 1.0f);
    const auto hits = ppr(g, {seed});
    const float share = c.factor / (c.factor + 0.3f);
    // Fixed points of s = 0.5 + (0.5 l when the leaf returns it), l = 0.5 s share.
    const float s = c.backwards ? 0.5f / (1 - 0.25f * share) : 0.5f;
    EXPECT_NEAR(rank_of(hits, seed), s, 1e-5) << int(c.kind);
    EXPECT_NEAR(rank_of(hits, leaf), 0.5f * share * s, 1e-5) << int(c.kind);
  }
}

TEST(PersonalisedPageRank, KeepsTheBestTopKInOrder) {
  MemoryGraph g;
  std::vector<NodeIndex> seeds;
  std::vector<float> weights;
  for (int i = 0; i < 60; ++i) {
    seeds.push_back(g.insert(fact("n", std::to_string(i))));
    weights.push_back(static_cast<float>((i * 37) % 60 + 1));
  }
  const auto hits = ppr(g, seeds, weights);
  ASSERT_EQ(hits.size(), 50u);
  for (std::size_t i = 0; i < hits.size(); ++i) {
    EXPECT_EQ(weights[hits[i].node], static_cast<float>(60 - i)) << i;
  }
}

TEST(PersonalisedPageRank, EqualRanksKeepIndexOrder) {
  MemoryGraph g;
  const NodeIndex a = g.insert(fact("a", "a"));
  const NodeIndex b = g.insert(fact("b", "b"));
  const NodeIndex c = g.insert(fact("c", "c"));
  EXPECT_EQ(hit_nodes(ppr(g, {c, a, b})), (std::vector<NodeIndex>{a, b, c}));
}

TEST(SamePartition, KeepsHitsInTheSeedsPartitions) {
  MemoryGraph g;
  const NodeIndex p1 = g.insert(fact("a", "a"));
  const NodeIndex p2 = g.insert(fact("b", "b"));
  const NodeIndex none = g.insert(fact("c", "c"));
  const NodeIndex p1_too = g.insert(fact("d", "d"));
  const std::vector<RetrievalHit> all = {{p1, 0.4f}, {p2, 0.3f}, {none, 0.2f}, {p1_too, 0.1f}};
  struct Case {
    std::vector<NodeIndex> seeds;
    std::vector<NodeIndex> kept;
  };
  const auto filtered = [&](const Case& c) {
    std::vector<RetrievalHit> hits = all;
    g.filter_same_partition(hits, c.seeds);
    return hit_nodes(hits);
  };
  EXPECT_EQ(filtered({{p1}, {}}), (std::vector<NodeIndex>{p1, p2, none, p1_too})) << "no partitions yet";

  g.set_partition(p1, Partition{"t", "x"});
  g.set_partition(p2, Partition{"t", "y"});
  g.set_partition(p1_too, Partition{"t", "x"});
  const Case cases[] = {
      {{p1}, {p1, p1_too}},
      {{none}, {none}},
      {{p2, none}, {p2, none}},
      {{}, {p1, p2, none, p1_too}},
  };
  for (const Case& c : cases) EXPECT_EQ(filtered(c), c.kept);

  EXPECT_EQ(ppr(g, {p1, p2, none, p1_too}).size(), 4u) << "every seed's partition is allowed";
  g.add_edge(p1, p2, EdgeKind::related, 0.5f);
  g.add_edge(p1, p1_too, EdgeKind::related, 0.5f);
  const std::vector<NodeIndex> seed = {p1};
  EXPECT_EQ(hit_nodes(g.retrieve_ppr_inner(seed, std::nullopt, 50, true, 0.5f)), 
            (std::vector<NodeIndex>{p1, p1_too}));
  EXPECT_EQ(g.retrieve_ppr_inner(seed, std::nullopt, 50, false, 0.5f).size(), 3u);
}

// Seeding keeps what it read of every node between searches. A graph
// searched after every change must answer exactly as one built by the same
// changes and searched only at the end.
TEST(FindSeeds, SearchesBetweenChangesAnswerAsAFreshReadingDoes) {
  const std::vector<std::function<void(MemoryGraph&)>> changes = {
      [](MemoryGraph& g) {
        g.insert(fact("alpha", "f1", "alpha beta gamma"));
        g.insert(fact("beta", "f2", "beta delta errors"));
        g.insert(fact("gamma", "f3", "gamma epsilon"));
        MemNode expiring = fact("delta", "f4", "delta alpha");
        expiring.valid_until = halyn_core::DateTime();
        g.insert(std::move(expiring));
        g.insert(node("skill", MemKind::skill, 2, "alpha skill exception"));
        g.insert(node("turn", MemKind::turn, 3, "gamma turn"));
      },
      [](MemoryGraph& g) { g.supersede(g.insert(fact("alpha", "f5", "alpha zeta")), "f1"); },
      [](MemoryGraph& g) { g.node_mut(g.get_by_fact_id("f2")->index)->content = "omega failure"; },
      [](MemoryGraph& g) { g.node_mut(4)->kind = MemKind::retired_skill; },
      [](MemoryGraph& g) {
        g.remove_node(g.get_by_fact_id("f3")->index);
        g.insert(fact("theta", "f6", "theta gamma beta"));
      },
      [](MemoryGraph& g) { g.gc_superseded(0); },
      [](MemoryGraph& g) { g.prune_expired(halyn_core::DateTime()); },
      [](MemoryGraph& g) {
        const NodeIndex turns[] = {5};
        g.remove_conversation_nodes(turns);
      },
      [](MemoryGraph& g) {
        const NodeIndex derived = g.insert(node("derived", MemKind::derived, 2, "derived omega"));
        g.add_edge(derived, g.get_by_fact_id("f6")->index, EdgeKind::depends_on, 1.0f);
      },
      [](MemoryGraph& g) { g.supersede(g.insert(fact("theta", "f7", "theta iota")), "f6"); },
  };
  const std::vector<std::string> queries = {"alpha beta", "gamma",       "errors", "omega failure",
                                            "theta",      "skill exception", "derived", "zeta iota"};
  const auto answers = [&](const MemoryGraph& g) {
    std::vector<std::string> out;
    for (const std::string& query : queries) {
      const Seeds seeds = g.find_seeds_weighted(query, 10);
      std::string line = query + ":";
      for (std::size_t i = 0; i < seeds.nodes.size(); ++i) line += fmt::format(" {}={}", seeds.nodes[i], seeds.scores[i]);
      out.push_back(line);
    }
    const auto idf = g.compute_corpus_idf();
    out.push_back(fmt::format("{} terms", idf.size()));
    for (const auto& [term, weight] : std::map<std::string, float>(idf.begin(), idf.end())) {
      out.push_back(fmt::format("{}={}", term, weight));
    }
    return out;
  };

  MemoryGraph searched;
  for (std::size_t step = 0; step < changes.size(); ++step) {
    changes[step](searched);
    MemoryGraph once;
    for (std::size_t i = 0; i <= step; ++i) changes[i](once);
    EXPECT_EQ(answers(searched), answers(once)) << "after change " << step;
  }
}

}  // namespace retrieval_test
