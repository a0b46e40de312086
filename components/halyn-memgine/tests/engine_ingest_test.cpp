#include <gtest/gtest.h>

#include "engine_fixtures.hpp"
#include "graph_fixtures.hpp"
#include "halyn/core/log.hpp"

namespace engine_ingest_test {

using namespace engine_fixtures;
using graph_fixtures::edges_of;
using halyn_memgine::example_config;

struct Engine {
  std::shared_ptr<ScriptedInference> model = std::make_shared<ScriptedInference>();
  MemoryEngine engine{example_config(), model};
  std::string id_of(NodeIndex n) const { return engine.graph().node(n)->fact_id.value_or("?"); }
};

TEST(IngestFact, IdsAreMadeUniqueAndUnknownDependenciesAddNoEdge) {
  Engine e;
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    FactInput f = fact("x", "k" + std::to_string(i), "c");
    f.depends_on = {"nobody"};
    ids.push_back(e.id_of(e.engine.ingest_fact(f)));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"x", "x-2", "x-3"}));
  EXPECT_TRUE(edges_of(e.engine.graph()).empty());
}

TEST(IngestFact, SameKeyLinksNewerToOlderOnly) {
  Engine e;
  const NodeIndex older = e.engine.ingest_fact(fact("a", "price", "10"));
  const NodeIndex newer = e.engine.ingest_fact(fact("b", "price", "12"));
  EXPECT_EQ(edges_of(e.engine.graph()), (std::vector<std::string>{graph_fixtures::fmt_edge(newer, older, "related", 0.5f)}));
}

TEST(IngestFact, SupersedesAFactIdOrTheOldestOtherFactOfAKey) {
  struct Case {
    std::string supersedes;
    std::string superseded;  // "" when nothing is
  };
  const Case cases[] = {{"b", "b"}, {"price", "a"}, {"unknown", ""}, {"fresh", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.supersedes);
    Engine e;
    e.engine.ingest_fact(fact("a", "price", "10"));
    e.engine.ingest_fact(fact("b", "price", "11"));
    FactInput f = fact("n", "fresh", "12");
    f.supersedes = c.supersedes;
    const NodeIndex added = e.engine.ingest_fact(f);
    std::vector<std::string> superseded;
    for (const NodeIndex n : e.engine.graph().graph().node_indices()) {
      if (e.engine.graph().node(n)->kind == MemKind::superseded) superseded.push_back(e.id_of(n));
    }
    EXPECT_EQ(superseded, c.superseded.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.superseded});
    EXPECT_EQ(e.engine.graph().node(added)->kind, MemKind::fact);
  }
}

TEST(IngestFact, InvalidatedListsTheDependantsNeverTheNewFact) {
  Engine e;
  e.engine.ingest_fact(fact("rate", "rate", "5%"));
  FactInput derived = fact("total", "total", "105");
  derived.depends_on = {"rate"};
  const NodeIndex total = e.engine.ingest_fact(derived);
  e.engine.graph().node_mut(total)->kind = MemKind::derived;
  FactInput replacement = fact("rate", "rate", "6%");
  replacement.supersedes = "rate";
  replacement.depends_on = {"rate"};
  e.engine.ingest_fact(replacement);
  EXPECT_EQ(e.engine.invalidated(), (std::set<std::string>{"rate", "total"}));

  const auto lines = e.engine.orphan_invalidations({});
  EXPECT_EQ(lines, (std::vector<std::string>{"\u26a0\ufe0f OUTDATED [rate]: 5% \u2014 may no longer be accurate",
                                             "\u26a0\ufe0f OUTDATED [total]: 105 \u2014 may no longer be accurate"}));
  EXPECT_EQ(e.engine.orphan_invalidations({total}).size(), 1u);
  e.engine.graph().remove_node(total);
  EXPECT_EQ(e.engine.orphan_invalidations({}).size(), 1u);
}

TEST(BufferKey, TenantAndDomainDefaults) {
  using halyn_memgine::BufferKey;
  EXPECT_EQ(MemoryEngine::buffer_key(std::nullopt, std::string("")), (BufferKey{std::nullopt, "global"}));
  EXPECT_EQ(MemoryEngine::buffer_key(std::string("web"), std::string("acme")), (BufferKey{"acme", "web"}));
}

TEST(EmbedPending, OneRequestForTheQueueAndDuplicatesCountTwice) {
  Engine e;
  const NodeIndex n = e.engine.ingest_fact(fact("a", "price", "10"));
  e.engine.queue_embedding(n);
  EXPECT_EQ(run(e.engine.embed_pending()), 2u);
  const auto requests = e.model->embeds();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].texts, (std::vector<std::string>{"price: 10", "price: 10"}));
  EXPECT_FALSE(requests[0].model || requests[0].instruction || requests[0].is_query);
  EXPECT_NE(e.engine.embedding(n), nullptr);
  e.engine.queue_embedding(n);
  EXPECT_EQ(run(e.engine.embed_pending()), 0u);
  EXPECT_EQ(e.model->embeds().size(), 1u);
}

TEST(EmbedPending, ShortRepliesFailuresAndNoHandle) {
  {
    Engine e;
    e.engine.ingest_fact(fact("a", "k", "1"));
    e.engine.ingest_fact(fact("b", "j", "2"));
    e.model->embed_answers.push_back(std::vector<Embedding>{{1.0f}});
    EXPECT_EQ(run(e.engine.embed_pending()), 1u);
    EXPECT_TRUE(e.engine.pending_embeddings().empty());
  }
  {
    Engine e;
    const NodeIndex a = e.engine.ingest_fact(fact("a", "k", "1"));
    const NodeIndex b = e.engine.ingest_fact(fact("b", "j", "2"));
    e.model->embed_answers.push_back(std::unexpected(InferenceError::inference_failed("model down")));
    halyn_core::log::ScopedCapture capture;
    EXPECT_EQ(run(e.engine.embed_pending()), 0u);
    EXPECT_EQ(e.engine.pending_embeddings(), (std::vector<NodeIndex>{a, b}));
    auto warnings = capture.sink().find("halyn_memgine::engine", "embed_pending failed, nodes re-queued");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(*warnings[0].field("error"), halyn_core::json::Json("inference failed: model down"));
    EXPECT_EQ(*warnings[0].field("nodes_requeued"), halyn_core::json::Json(2));
  }
  {
    MemoryEngine bare(example_config(), nullptr);
    bare.ingest_fact(fact("a", "k", "1"));
    EXPECT_TRUE(bare.pending_embeddings().empty());
    EXPECT_EQ(run(bare.embed_pending()), 0u);
  }
}

TEST(EmbedPending, ANodeNeverInheritsTheVectorOfItsSlot) {
  Engine e;
  const NodeIndex old_turn = e.engine.graph().insert(turn("user", "first", 1));
  e.engine.queue_embedding(old_turn);
  ASSERT_EQ(run(e.engine.embed_pending()), 1u);
  e.engine.graph().remove_node(old_turn);
  const NodeIndex summary = e.engine.graph().insert(layer_node(MemKind::summary, 3, "summary", "later text", 2));
  ASSERT_EQ(summary, old_turn);
  EXPECT_EQ(e.engine.embedding(summary), nullptr);
  e.engine.queue_embedding(summary);
  EXPECT_EQ(run(e.engine.embed_pending()), 1u);
  ASSERT_NE(e.engine.embedding(summary), nullptr);
  EXPECT_EQ(*e.engine.embedding(summary), (Embedding{static_cast<float>(std::string("summary: later text").size())}));
}

TEST(EmbeddingCoverage, EmptyAndFull) {
  Engine e;
  EXPECT_EQ(e.engine.embedding_coverage(), 0.0);
  for (const char* id : {"a", "b", "c"}) e.engine.ingest_fact(fact(id, id, "v"));
  run(e.engine.embed_pending());
  EXPECT_EQ(e.engine.embedding_coverage(), 1.0);
}

}  // namespace engine_ingest_test
