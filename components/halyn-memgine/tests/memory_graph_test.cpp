#include "halyn/memgine/graph/memory_graph.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "graph_fixtures.hpp"

namespace memory_graph_test {

using namespace graph_fixtures;
using halyn_core::DateTime;

std::vector<NodeIndex> indices_of(const std::vector<NodeRef>& refs) {
  std::vector<NodeIndex> out;
  for (const NodeRef& ref : refs) out.push_back(ref.index);
  return out;
}

TEST(MemoryGraph, LayersShareListsAtBothEnds) {
  MemoryGraph g;
  const NodeIndex zero = g.insert(node("a", MemKind::fact, 0));
  const NodeIndex one = g.insert(node("b", MemKind::fact, 1));
  const NodeIndex two = g.insert(node("c", MemKind::fact, 2));
  const NodeIndex seven = g.insert(node("d", MemKind::fact, 7));
  struct Case {
    std::uint8_t layer;
    std::vector<NodeIndex> listed;
  };
  const Case cases[] = {{0, {zero, one}}, {1, {zero, one}}, {2, {two}}, {3, {}}, {4, {seven}}, {9, {seven}}};
  for (const Case& c : cases) EXPECT_EQ(indices_of(g.nodes_by_layer(c.layer)), c.listed) << int(c.layer);
  EXPECT_EQ(indices_of(g.valid_facts()), std::vector<NodeIndex>{two});
}

TEST(MemoryGraph, ConversationNodesChainAcrossOtherInsertions) {
  MemoryGraph g;
  const NodeIndex first = g.insert(node("t1", MemKind::turn, 3));
  g.insert(node("f", MemKind::fact));
  const NodeIndex second = g.insert(node("t2", MemKind::turn, 3));
  const NodeIndex summary = g.insert(node("summary", MemKind::summary, 3));
  EXPECT_EQ(edges_of(g), (std::vector<std::string>{"0->2 next_turn 1", "2->3 next_turn 1"}));
  EXPECT_EQ(g.last_conversation(), summary);
  EXPECT_NE(first, second);
}

TEST(MemoryGraph, TheFactIndexFollowsTheNewestHolder) {
  MemoryGraph g;
  const NodeIndex older = g.insert(fact("k", "f1"));
  const NodeIndex newer = g.insert(fact("k", "f1"));
  ASSERT_TRUE(g.remove_node(older));
  ASSERT_TRUE(g.get_by_fact_id("f1"));
  EXPECT_EQ(g.get_by_fact_id("f1")->index, newer);
  EXPECT_EQ(std::vector<NodeIndex>(g.nodes_with_key("k").begin(), g.nodes_with_key("k").end()),
            std::vector<NodeIndex>{newer});
  ASSERT_TRUE(g.remove_node(newer));
  EXPECT_FALSE(g.get_by_fact_id("f1"));
  EXPECT_TRUE(g.nodes_with_key("k").empty());
}

TEST(MemoryGraph, RemoveFromIndexesLeavesEntriesOfOtherNodes) {
  MemoryGraph g;
  const NodeIndex a = g.insert(fact("k", "f1"));
  const NodeIndex b = g.insert(fact("k", "f2"));
  g.remove_from_indexes(a, "k", 2, std::string("f2"));
  EXPECT_EQ(g.get_by_fact_id("f2")->index, b);
  EXPECT_EQ(g.get_by_fact_id("f1")->index, a);
  EXPECT_EQ(std::vector<NodeIndex>(g.nodes_with_key("k").begin(), g.nodes_with_key("k").end()),
            std::vector<NodeIndex>{b});
  EXPECT_EQ(indices_of(g.valid_facts()), std::vector<NodeIndex>{b});
  EXPECT_TRUE(g.node(a) != nullptr);
}

TEST(MemoryGraph, SupersedeWithAnUnknownFactIdChangesNothing) {
  MemoryGraph g;
  const NodeIndex n = g.insert(fact("k", "f1"));
  EXPECT_TRUE(g.supersede(n, "nope").empty());
  EXPECT_TRUE(edges_of(g).empty());
  EXPECT_EQ(g.node(n)->kind, MemKind::fact);
}

TEST(MemoryGraph, SupersedeRetiresTheOldNodeAndInvalidatesOnlyDerivedDependants) {
  MemoryGraph g;
  const NodeIndex old = g.insert(fact("k", "old"));
  const NodeIndex derived = g.insert(node("d", MemKind::derived));
  const NodeIndex plain = g.insert(fact("p", "p"));
  const NodeIndex unrelated = g.insert(node("u", MemKind::derived));
  g.add_edge(derived, old, EdgeKind::depends_on, 1.0f);
  g.add_edge(plain, old, EdgeKind::depends_on, 1.0f);
  g.add_edge(unrelated, old, EdgeKind::related, 0.5f);
  const NodeIndex replacement = g.insert(fact("k", "new"));

  EXPECT_EQ(g.supersede(replacement, "old"), (std::unordered_set<NodeIndex>{old, derived, plain}));
  EXPECT_EQ(g.node(old)->kind, MemKind::superseded);
  EXPECT_EQ(g.node(derived)->kind, MemKind::invalidated);
  EXPECT_EQ(g.node(plain)->kind, MemKind::fact);
  EXPECT_EQ(g.node(unrelated)->kind, MemKind::derived);
  EXPECT_EQ(edges_of(g).back(), "4->0 supersedes 1");
}

// Each case builds a graph, collects with the given depth, and names the
// nodes (by key) still there.
TEST(MemoryGraph, GarbageCollectionFollowsSupersessionSteps) {
  struct Case {
    std::string name;
    std::uint32_t depth;
    std::vector<std::string> kept;
    std::size_t collected;
  };
  const auto versions = [](MemoryGraph& g) {
    g.insert(fact("v1", "v1"));
    const NodeIndex v2 = g.insert(fact("v2", "v2"));
    g.supersede(v2, "v1");
    const NodeIndex v3 = g.insert(fact("v3", "v3"));
    g.supersede(v3, "v2");
  };
  const Case cases[] = {
      {"three versions", 1, {"v2", "v3"}, 1},
      {"three versions", 2, {"v1", "v2", "v3"}, 0},
      {"three versions", 0, {"v3"}, 2},
  };
  for (const Case& c : cases) {
    MemoryGraph g;
    versions(g);
    EXPECT_EQ(g.gc_superseded(c.depth), c.collected) << c.name << " depth " << c.depth;
    EXPECT_EQ(keys_of(g), c.kept) << c.name << " depth " << c.depth;
  }

  MemoryGraph g;
  g.insert(node("orphan", MemKind::superseded));
  const NodeIndex base = g.insert(fact("base", "base"));
  const NodeIndex derived = g.insert(node("derived", MemKind::derived));
  g.add_edge(derived, base, EdgeKind::depends_on, 1.0f);
  g.supersede(g.insert(fact("base2", "base2")), "base");
  const NodeIndex retired = g.insert(node("skill v1", MemKind::retired_skill));
  g.add_edge(g.insert(node("skill v2", MemKind::skill)), retired, EdgeKind::supersedes, 1.0f);
  EXPECT_EQ(g.gc_superseded(1), 2u);
  EXPECT_EQ(keys_of(g), (std::vector<std::string>{"base", "base2", "skill v1", "skill v2"}));
}

// The superseder is the first source, in in-edge order (newest first), that
// has a `Supersedes` edge to the node, even when a newer edge from another
// node is itself a `Supersedes` edge.
TEST(MemoryGraph, TheSupersederIsFoundThroughTheSourcesOfIncomingEdges) {
  MemoryGraph g;
  const NodeIndex old = g.insert(node("old", MemKind::superseded));
  const NodeIndex current = g.insert(fact("current", "current"));
  const NodeIndex retired = g.insert(node("retired", MemKind::superseded));
  g.add_edge(current, old, EdgeKind::supersedes, 1.0f);
  g.add_edge(retired, old, EdgeKind::supersedes, 1.0f);
  g.add_edge(current, old, EdgeKind::related, 0.5f);
  // Newest first: the Related edge from `current` leads to its Supersedes
  // edge, so `old` is one step from a current node and survives depth 1;
  // `retired` has no superseder and goes.
  EXPECT_EQ(g.gc_superseded(1), 1u);
  EXPECT_EQ(keys_of(g), (std::vector<std::string>{"old", "current"}));
}

TEST(MemoryGraph, NodesExpireAtExactlyTheirValidityEnd) {
  const DateTime t{DateTime::TimePoint(std::chrono::seconds(1'700'000'000))};
  MemoryGraph g;
  MemNode at = fact("at", "at");
  at.valid_until = t;
  MemNode later = fact("later", "later");
  later.valid_until = DateTime(t.time_point() + std::chrono::nanoseconds(1));
  g.insert(std::move(at));
  g.insert(std::move(later));
  g.insert(fact("forever", "forever"));
  g.prune_expired(t);
  EXPECT_EQ(keys_of(g), (std::vector<std::string>{"later", "forever"}));
  EXPECT_FALSE(g.get_by_fact_id("at"));
  EXPECT_EQ(g.valid_facts().size(), 2u);
}

TEST(MemoryGraph, RemovingConversationNodesRebuildsOneChainInTimeOrder) {
  MemoryGraph g;
  const auto at = [](int seconds) { return DateTime(DateTime::TimePoint(std::chrono::seconds(seconds))); };
  const NodeIndex late = g.insert(turn("late", at(30)));
  const NodeIndex untimed = g.insert(turn("untimed", std::nullopt));
  const NodeIndex early = g.insert(turn("early", at(10)));
  const NodeIndex gone = g.insert(turn("gone", at(5)));
  const NodeIndex tie = g.insert(turn("tie", at(10)));
  g.insert(fact("f", "f"));
  const NodeIndex removed[] = {gone, 99};
  g.remove_conversation_nodes(removed);
  std::vector<std::string> chain = edges_of(g);
  std::sort(chain.begin(), chain.end());
  EXPECT_EQ(chain, (std::vector<std::string>{fmt_edge(early, tie, "next_turn", 1), fmt_edge(tie, late, "next_turn", 1)}));
  EXPECT_EQ(g.last_conversation(), late);
  EXPECT_TRUE(g.graph().out_edges(untimed).begin() == g.graph().out_edges(untimed).end());
  EXPECT_TRUE(g.graph().in_edges(untimed).begin() == g.graph().in_edges(untimed).end());

  const NodeIndex all[] = {late, early, tie};
  g.remove_conversation_nodes(all);
  EXPECT_FALSE(g.last_conversation());
  EXPECT_TRUE(edges_of(g).empty());
}

TEST(MemoryGraph, RemoveNodeOfAVacantSlotChangesNothing) {
  MemoryGraph g;
  const NodeIndex a = g.insert(fact("a", "a"));
  g.insert(fact("b", "b"));
  ASSERT_TRUE(g.remove_node(a));
  EXPECT_FALSE(g.remove_node(a));
  EXPECT_FALSE(g.remove_node(1000));
  EXPECT_EQ(keys_of(g), std::vector<std::string>{"b"});
  EXPECT_EQ(g.graph().node_count(), 1u);
}

TEST(MemoryGraph, TokenEstimateIsAQuarterOfTheBytesAndAtLeastOne) {
  const std::pair<std::string, std::size_t> cases[] = {{"", 1}, {"abc", 1}, {"0123456789", 2}, {"ΟΔΟΣ", 2}};
  for (const auto& [content, estimate] : cases) {
    MemNode n;
    n.content = content;
    EXPECT_EQ(n.token_estimate(), estimate) << content;
  }
}

TEST(MemoryGraph, AFreedIndexIsReusedUnderANewGeneration) {
  MemoryGraph g;
  for (int i = 0; i < 5; ++i) g.insert(fact("k" + std::to_string(i), "f" + std::to_string(i)));
  const std::uint32_t before = g.graph().generation(3);
  ASSERT_TRUE(g.remove_node(3));
  EXPECT_EQ(g.insert(fact("new", "new")), 3u);
  EXPECT_NE(g.graph().generation(3), before);
}

// State kept under a node index leaves with the node: the next occupant of
// the slot is neither the chain's tail nor in the old node's partition.
TEST(MemoryGraph, SlotKeyedStateDoesNotPassToTheNextOccupant) {
  MemoryGraph g;
  MemNode expiring = turn("expiring", std::nullopt);
  expiring.valid_until = DateTime();
  const NodeIndex tail = g.insert(std::move(expiring));
  g.set_partition(tail, Partition{"tenant", "project"});
  g.prune_expired(DateTime());
  EXPECT_FALSE(g.last_conversation());

  const NodeIndex reused = g.insert(fact("fact", "fact"));
  ASSERT_EQ(reused, tail);
  EXPECT_FALSE(g.partition_of(reused));
  const NodeIndex next_turn = g.insert(turn("next", std::nullopt));
  EXPECT_TRUE(edges_of(g).empty());
  EXPECT_EQ(g.last_conversation(), next_turn);
}

TEST(MemoryGraph, PartitionsReadBackAsStored) {
  MemoryGraph g;
  const NodeIndex a = g.insert(fact("a", "a"));
  const NodeIndex b = g.insert(fact("b", "b"));
  EXPECT_FALSE(g.partition_of(a));
  g.set_partition(a, Partition{"x", "y"});
  g.set_partition(b, std::nullopt);
  g.set_partition(77, Partition{"x", "y"});
  EXPECT_EQ(g.partition_of(a), (Partition{"x", "y"}));
  EXPECT_FALSE(g.partition_of(b));
  EXPECT_FALSE(g.partition_of(77));
}

TEST(MemoryGraph, EdgesAreStampedAndKindsAboveSevenRefused) {
  MemoryGraph g;
  const NodeIndex a = g.insert(fact("a", "a"));
  const NodeIndex b = g.insert(fact("b", "b"));
  const DateTime before = DateTime::now();
  const EdgeIndex e = g.add_edge(a, b, static_cast<EdgeKind>(7), 0.25f);
  EXPECT_GE(g.graph().edge(e)->created, before);
  EXPECT_THROW(g.add_edge(a, b, static_cast<EdgeKind>(8), 1.0f), std::invalid_argument);
}

}  // namespace memory_graph_test
