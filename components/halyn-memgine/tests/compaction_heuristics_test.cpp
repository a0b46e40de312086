#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "halyn/core/json_codec.hpp"
#include "halyn/memgine/compaction/compaction.hpp"

#include "engine_fixtures.hpp"

namespace compaction_heuristics_test {

using namespace halyn_memgine::compaction;
using halyn_memgine::graph::EdgeKind;
using halyn_memgine::graph::MemoryGraph;
using halyn_memgine::graph::NodeIndex;
using engine_fixtures::turn;

using Terms = std::vector<std::string>;

Terms listed(const TermSet& set) { return {set.begin(), set.end()}; }

TEST(CompactionTerms, EntitiesSalientWordsAndWhatAReferenceLacks) {
  struct Case {
    std::string text;
    Terms entities;
    Terms salient;
  };
  const Case cases[] = {
      {"The meeting with Alice on 2024-05-01 about iOS", {"2024-05-01", "alice", "ios"}, {"2024-05-01", "alice", "ios"}},
      {"(Alice's)", {"alice's"}, {"alice's"}},
      {"It2 and It", {"it2"}, {"it2"}},
      {"Postgres x86 iPhone API report", {"api", "iphone", "postgres", "x86"}, {"api", "iphone", "postgres", "x86"}},
      {"We will not use Redis", {"redis"}, {"not", "redis"}},
      {"\u00c9cole \u00e9T\u00c9 -- !!", {"\u00e9cole", "\u00e9t\u00e9"}, {"\u00e9cole", "\u00e9t\u00e9"}},
      {"we decided, BUT never", {"but"}, {"but", "decided", "never"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listed(entity_terms(c.text)), c.entities) << c.text;
    EXPECT_EQ(listed(salient_terms(c.text)), c.salient) << c.text;
  }
  EXPECT_EQ(uncovered_terms("Deploy to staging, not production", "Deploy to staging and production"),
            (Terms{"not"}));
}

TEST(CompactionRedundancy, SimilarityStrictlyAboveAndNothingSalientUncovered) {
  const std::vector<float> turn_vector = {1.0f, 0.0f};
  const std::vector<float> close = {0.99f, 0.0f};
  const std::vector<float> at_threshold = {0.85f, 0.0f};
  struct Case {
    std::string name;
    std::string turn;
    std::vector<float> turn_embedding;
    std::vector<FactView> facts;
    Coverage expected;
  };
  const Case cases[] = {
      {"a negation the fact lacks", "Deploy to staging, not production", turn_vector,
       {{"Deploy to staging and production", close}}, {false, 1}},
      {"covered by the second fact", "deploy to staging", turn_vector,
       {{"deploy to staging", {}}, {"deploy to staging", close}}, {true, 1}},
      {"similarity equal to the threshold", "deploy", turn_vector, {{"deploy", at_threshold}}, {false, 1}},
      {"turn without embedding", "deploy", {}, {{"deploy", close}}, {false, 0}},
  };
  for (const auto& c : cases) {
    const Coverage got = redundant_against(c.turn, c.turn_embedding, c.facts, 0.85f);
    EXPECT_EQ(got.covered, c.expected.covered) << c.name;
    EXPECT_EQ(got.fact, c.expected.fact) << c.name;
  }
}

TEST(CompactionImportance, DegreeBeyondTheChainAndDecisionMarkers) {
  struct DegreeCase {
    int edges;
    float expected;
  };
  for (const auto& c : {DegreeCase{4, 0.4f}, DegreeCase{2, 0.0f}, DegreeCase{9, 0.5f}}) {
    MemoryGraph graph;
    const NodeIndex a = graph.insert(engine_fixtures::layer_node(halyn_memgine::graph::MemKind::fact, 2, "k", "a", 1));
    const NodeIndex b = graph.insert(engine_fixtures::layer_node(halyn_memgine::graph::MemKind::fact, 2, "k", "b", 2));
    for (int i = 0; i < c.edges; ++i) {
      i % 2 ? graph.add_edge(a, b, EdgeKind::related, 1.0f) : graph.add_edge(b, a, EdgeKind::depends_on, 1.0f);
    }
    EXPECT_FLOAT_EQ(graph_importance(a, graph), c.expected) << c.edges;
  }
  EXPECT_EQ(graph_importance(99, MemoryGraph()), 0.0f);

  struct TextCase {
    std::string text;
    float expected;
  };
  const TextCase texts[] = {
      {"We decided to commit the budget?", 0.55f},
      {"lunch", 0.0f},
      {"decided agreed will should must", 0.5f},
      {"at 3", 0.1f},
  };
  for (const auto& c : texts) EXPECT_FLOAT_EQ(content_importance(c.text), c.expected) << c.text;
  std::string long_text = "at 3";
  for (int i = 0; i < 19; ++i) long_text += " w";
  EXPECT_FLOAT_EQ(content_importance(long_text), 0.2f);  // 21 words
}

TEST(CompactionClusters, FixedGroupsOrGreedyCentroids) {
  const std::vector<float> x = {1.0f, 0.0f};
  const std::vector<float> y = {0.0f, 1.0f};
  const std::vector<float> at_threshold = {0.65f, 0.76f};
  const std::vector<float> near_y = {0.1f, 0.99f};
  using Clusters = std::vector<std::vector<NodeIndex>>;
  struct Case {
    std::string name;
    std::vector<ClusterItem> items;
    std::uint64_t size;
    Clusters expected;
  };
  const Case cases[] = {
      {"no embeddings: runs of the size",
       {{1, {}}, {2, {}}, {3, {}}, {4, {}}, {5, {}}, {6, {}}, {7, {}}}, 3, {{1, 2, 3}, {4, 5, 6}, {7}}},
      {"size 0 acts as 1", {{1, {}}, {2, {}}}, 0, {{1}, {2}}},
      {"an unembedded item after a full cluster opens a new one",
       {{1, x}, {2, y}, {3, y}, {4, {}}}, 2, {{1}, {2, 3}, {4}}},
      {"an unembedded item joins the newest cluster", {{1, x}, {2, y}, {3, {}}}, 2, {{1}, {2, 3}}},
      {"similarity equal to the threshold does not join", {{1, x}, {2, at_threshold}}, 8, {{1}, {2}}},
      {"the closer cluster wins", {{1, x}, {2, y}, {3, near_y}}, 8, {{1}, {2, 3}}},
      {"an empty centroid is never joined", {{1, {}}, {2, x}}, 8, {{1}, {2}}},
  };
  for (const auto& c : cases) EXPECT_EQ(cluster_by_topic(c.items, c.size, 0.65f), c.expected) << c.name;
}

TEST(CompactionGrounding, FactsNamingWhatNoSourceNames) {
  const std::vector<std::string> sources = {"alice approved the q3 plan"};
  const std::vector<std::string> facts = {"Bob approved the Q3 plan", "the plan is approved", "Alice approved it"};
  const auto refused = ungrounded_facts(facts, sources);
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0].fact, "Bob approved the Q3 plan");
  EXPECT_EQ(refused[0].missing, (Terms{"bob"}));
  EXPECT_EQ(refused[1].missing, (Terms{"alice"}));
}

TEST(CompactionHeuristics, SummariesAndFactsWithoutAModel) {
  struct Case {
    std::vector<std::string> turns;
    CompactionResult expected;
  };
  const Case cases[] = {
      {{}, {}},
      {{"A"}, {"A", {}}},
      {{"A", "B"}, {"A B", {}}},
      {{"A", "We decided to ship. Lunch was fine!", "B"},
       {"A [...1 turns summarized: We decided to ship....] B", {"We decided to ship."}}},
      {{"A", "lunch", "more lunch", "B"}, {"A [...2 turns summarized...] B", {}}},
      {{"A", "We will ship? The deadline was agreed", "B"},
       {"A [...1 turns summarized: We will ship. The deadline was agreed....] B", {"The deadline was agreed."}}},
  };
  for (const auto& c : cases) {
    std::vector<halyn_memgine::graph::MemNode> nodes;
    for (const auto& text : c.turns) nodes.push_back(turn("user", text, 1));
    std::vector<const halyn_memgine::graph::MemNode*> refs;
    for (const auto& n : nodes) refs.push_back(&n);
    EXPECT_EQ(heuristic_summarize(refs), c.expected) << c.turns.size();
  }
  EXPECT_EQ(heuristic_extract_facts("The API is ready. Ok."), (Terms{"The API is ready."}));
  EXPECT_EQ(heuristic_extract_facts("Short one. This is long enough! Is it? lunch and dinner"),
            (Terms{"This is long enough."}));
}

TEST(CompactionReplies, ResultRecordOrTheTrimmedReply) {
  struct Case {
    std::string reply;
    CompactionResult expected;
  };
  const Case cases[] = {
      {"```json\n{\"summary\":\"s\",\"key_facts\":[\"f\"],\"x\":1}\n```", {"s", {"f"}}},
      {"Here: {\"key_facts\":[],\"summary\":\"s\"} done", {"s", {}}},
      {"  Just prose.\n", {"Just prose.", {}}},
      {"{\"summary\":\"s\"}", {"{\"summary\":\"s\"}", {}}},
      {"{\"summary\":1,\"key_facts\":[]}", {"{\"summary\":1,\"key_facts\":[]}", {}}},
      {"  ", {"", {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_compaction_result(c.reply), c.expected) << c.reply;
  auto array_form = halyn_core::json::read<CompactionResult>(R"(["s",["f"]])");
  ASSERT_TRUE(array_form);
  EXPECT_EQ(*array_form, (CompactionResult{"s", {"f"}}));
}

TEST(CompactionPrompts, ByteExact) {
  const auto a = turn("user", "first turn", 1);
  const auto b = turn("assistant", "second turn", 2);
  const std::vector<const halyn_memgine::graph::MemNode*> turns = {&a, &b};
  EXPECT_EQ(summarize_conversation_prompt(turns),
            "Summarize the following conversation turns into a concise paragraph that preserves:\n"
            "1. Key decisions made\n2. Important facts stated\n3. Action items or commitments\n"
            "4. Questions that remain open\n\n## Conversation\nfirst turn\nsecond turn\n\n"
            "Respond with ONLY a JSON object:\n```json\n{\n"
            "  \"summary\": \"Concise paragraph summary preserving key information\",\n"
            "  \"key_facts\": [\"fact1\", \"fact2\"]\n}\n```");
  const std::vector<std::string> summaries = {"one {}", "two"};
  EXPECT_EQ(extract_key_facts_prompt(summaries),
            "Extract only the essential, atomic facts from these conversation summaries.\n"
            "Each fact should be a single, self-contained statement.\n\n## Summaries\none {}\n---\ntwo\n\n"
            "Respond with ONLY a JSON object:\n```json\n{\n"
            "  \"summary\": \"One-sentence combined summary\",\n"
            "  \"key_facts\": [\"atomic fact 1\", \"atomic fact 2\"]\n}\n```");
}

}  // namespace compaction_heuristics_test
