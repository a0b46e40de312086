#include "halyn/memgine/graph/stable_graph.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace stable_graph_test {

using halyn_memgine::graph::EdgeIndex;
using halyn_memgine::graph::NodeIndex;
using Graph = halyn_memgine::graph::StableGraph<std::string, int>;

template <class Range>
std::vector<std::uint32_t> collect(const Range& range) {
  return std::vector<std::uint32_t>(range.begin(), range.end());
}

// The edge values along a list, in list order.
template <class Range>
std::vector<int> values(const Graph& g, const Range& edges) {
  std::vector<int> out;
  for (const EdgeIndex e : edges) out.push_back(*g.edge(e));
  return out;
}

TEST(StableGraph, IncidenceListsAreNewestFirstAndHoldParallelEdges) {
  Graph g;
  const NodeIndex a = g.add_node("a");
  const NodeIndex b = g.add_node("b");
  g.add_edge(a, b, 1);
  g.add_edge(b, a, 2);
  g.add_edge(a, b, 3);
  g.add_edge(a, a, 4);
  EXPECT_EQ(values(g, g.out_edges(a)), (std::vector<int>{4, 3, 1}));
  EXPECT_EQ(values(g, g.in_edges(a)), (std::vector<int>{4, 2}));
  EXPECT_EQ(values(g, g.in_edges(b)), (std::vector<int>{3, 1}));
  EXPECT_EQ(g.edge_count(), 4u);
}

TEST(StableGraph, RemovingAnEdgeUnlinksItFromBothListsWhereverItSits) {
  struct Case {
    int removed;
    std::vector<int> out_a, in_b;
  };
  const Case cases[] = {{1, {3, 2}, {3, 2}}, {2, {3, 1}, {3, 1}}, {3, {2, 1}, {2, 1}}};
  for (const Case& c : cases) {
    Graph g;
    const NodeIndex a = g.add_node("a");
    const NodeIndex b = g.add_node("b");
    const EdgeIndex edges[] = {g.add_edge(a, b, 1), g.add_edge(a, b, 2), g.add_edge(a, b, 3)};
    EXPECT_EQ(g.remove_edge(edges[c.removed - 1]), c.removed);
    EXPECT_EQ(values(g, g.out_edges(a)), c.out_a) << c.removed;
    EXPECT_EQ(values(g, g.in_edges(b)), c.in_b) << c.removed;
    EXPECT_FALSE(g.remove_edge(edges[c.removed - 1]));
  }
}

TEST(StableGraph, RemovingANodeRemovesItsEdgesAndRenumbersNothing) {
  Graph g;
  const NodeIndex a = g.add_node("a");
  const NodeIndex b = g.add_node("b");
  const NodeIndex c = g.add_node("c");
  g.add_edge(a, b, 1);
  g.add_edge(b, c, 2);
  g.add_edge(c, a, 3);
  g.add_edge(b, b, 4);
  EXPECT_EQ(g.remove_node(b), "b");
  EXPECT_EQ(collect(g.node_indices()), (std::vector<std::uint32_t>{a, c}));
  EXPECT_EQ(values(g, g.out_edges(c)), std::vector<int>{3});
  EXPECT_EQ(values(g, g.in_edges(a)), std::vector<int>{3});
  EXPECT_TRUE(values(g, g.out_edges(a)).empty());
  EXPECT_EQ(g.edge_count(), 1u);
  EXPECT_EQ(*g.node(c), "c");
  EXPECT_EQ(g.node(b), nullptr);
  EXPECT_TRUE(values(g, g.out_edges(b)).empty());
  EXPECT_FALSE(g.remove_node(b));
  EXPECT_FALSE(g.remove_node(99));
}

TEST(StableGraph, TheMostRecentlyFreedSlotIsTakenFirstWithANewGeneration) {
  Graph g;
  for (const char* name : {"n0", "n1", "n2", "n3", "n4"}) g.add_node(name);
  g.remove_node(1);
  g.remove_node(3);
  EXPECT_EQ(g.generation(3), 1u);
  EXPECT_EQ(g.add_node("x"), 3u);
  EXPECT_EQ(g.add_node("y"), 1u);
  EXPECT_EQ(g.add_node("z"), 5u);
  g.remove_node(3);
  EXPECT_EQ(g.add_node("w"), 3u);
  EXPECT_EQ(g.generation(3), 2u);
  EXPECT_EQ(g.generation(0), 0u);
  EXPECT_EQ(g.generation(1000), 0u);

  const EdgeIndex e0 = g.add_edge(0, 1, 0);
  const EdgeIndex e1 = g.add_edge(0, 1, 1);
  g.remove_edge(e0);
  g.remove_edge(e1);
  EXPECT_EQ(g.add_edge(1, 0, 2), e1);
  EXPECT_EQ(g.add_edge(1, 0, 3), e0);
}

TEST(StableGraph, IterationSkipsVacantSlotsInAscendingOrder) {
  Graph g;
  for (const char* name : {"n0", "n1", "n2", "n3"}) g.add_node(name);
  const EdgeIndex e0 = g.add_edge(0, 1, 0);
  g.add_edge(1, 2, 1);
  g.add_edge(2, 3, 2);
  g.remove_node(0);
  g.remove_node(2);
  EXPECT_EQ(collect(g.node_indices()), (std::vector<std::uint32_t>{1, 3}));
  EXPECT_TRUE(collect(g.edge_indices()).empty());
  EXPECT_FALSE(g.contains_edge(e0));
  EXPECT_EQ(g.node_count(), 2u);
  EXPECT_EQ(g.node_bound(), 4u);
}

TEST(StableGraph, AnEdgeNeedsTwoLiveEnds) {
  Graph g;
  const NodeIndex a = g.add_node("a");
  const NodeIndex b = g.add_node("b");
  g.remove_node(b);
  EXPECT_THROW(g.add_edge(a, b, 0), std::out_of_range);
  EXPECT_THROW(g.add_edge(7, a, 0), std::out_of_range);
}

}  // namespace stable_graph_test
