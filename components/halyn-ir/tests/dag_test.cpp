#include "halyn/ir/dag.hpp"

#include <algorithm>
#include <random>
#include <set>

#include <gtest/gtest.h>

namespace {

using halyn_ir::Action;
using halyn_ir::ActionType;
using halyn_ir::build_dag;
using halyn_ir::dependency_edges;
using halyn_ir::IndexList;
using halyn_core::json::Json;

Action tool_call() { return Action{.type = ActionType::tool_call}; }

Action state_write(Json key) {
  Action a{.type = ActionType::state_write};
  a.parameters["key"] = std::move(key);
  return a;
}

Action depending_on(std::vector<std::string> keys, Action a = tool_call()) {
  a.state_dependencies.assign(keys.begin(), keys.end());
  return a;
}

Action with_effect(const std::string& key, Action a = tool_call()) {
  a.expected_effects[key] = 1;
  return a;
}

struct GraphCase {
  const char* name;
  std::vector<Action> actions;
  std::vector<IndexList> edges;
  std::vector<IndexList> levels;
};

TEST(DependencyGraph, OrdersByStateDependenciesAndWriteKeys) {
  Action no_key{.type = ActionType::state_write};
  Action self_dependent = depending_on({"a"}, with_effect("a"));
  Action written_set = tool_call();
  written_set.write_set = {"a"};
  const GraphCase cases[] = {
      {"empty", {}, {}, {}},
      {"independent tool calls", {tool_call(), tool_call(), tool_call()}, {{}, {}, {}}, {{0, 1, 2}}},
      {"reader after writer", {state_write("a"), depending_on({"a"})}, {{}, {0}}, {{0}, {1}}},
      {"last writer after the reader",
       {state_write("a"), depending_on({"a"}), state_write("a")},
       {{}, {}, {0}},
       {{0, 1}, {2}}},
      {"reader before writer", {depending_on({"a"}), state_write("a")}, {{}, {}}, {{0, 1}}},
      {"same key writes chain",
       {state_write("a"), state_write("a"), state_write("a")},
       {{}, {0}, {0, 1}},
       {{0}, {1}, {2}}},
      {"non-string or missing key writes nothing",
       {state_write(5), no_key, state_write(5), depending_on({"5"})},
       {{}, {}, {}, {}},
       {{0, 1, 2, 3}}},
      {"expected effects make a writer", {with_effect("a"), depending_on({"a"})}, {{}, {0}}, {{0}, {1}}},
      {"effects do not join the same-key rule", {with_effect("a"), state_write("a")}, {{}, {}}, {{0, 1}}},
      {"self dependency as last writer",
       {state_write("a"), self_dependent},
       {{}, {}},
       {{0, 1}}},
      {"repeated dependency", {state_write("a"), depending_on({"a", "a"})}, {{}, {0}}, {{0}, {1}}},
      {"write sets do not order", {written_set, written_set}, {{}, {}}, {{0, 1}}},
      {"level after the deepest dependency",
       {state_write("a"), depending_on({"a"}, state_write("b")), tool_call(), depending_on({"a", "b"})},
       {{}, {0}, {}, {0, 1}},
       {{0, 2}, {1}, {3}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dependency_edges(c.actions), c.edges) << c.name;
    EXPECT_EQ(build_dag(c.actions), c.levels) << c.name;
  }
}

// The levels as the executor peels them off the edge lists: each round takes
// every remaining action whose edges all point to finished actions.
std::vector<IndexList> peel_levels(const std::vector<IndexList>& edges) {
  std::vector<IndexList> levels;
  std::set<std::size_t> remaining, done;
  for (std::size_t i = 0; i < edges.size(); ++i) remaining.insert(i);
  while (!remaining.empty()) {
    IndexList ready;
    for (std::size_t i : remaining) {
      if (std::all_of(edges[i].begin(), edges[i].end(), [&](std::size_t e) { return done.contains(e); })) {
        ready.push_back(i);
      }
    }
    if (ready.empty()) ready.push_back(*remaining.begin());
    for (std::size_t i : ready) {
      remaining.erase(i);
      done.insert(i);
    }
    levels.push_back(ready);
  }
  return levels;
}

TEST(DependencyGraph, LevelsMatchPeelingTheEdgesForRandomProposals) {
  std::mt19937 rng(20240917);
  const std::vector<std::string> keys = {"a", "b", "c"};
  for (int round = 0; round < 300; ++round) {
    std::vector<Action> actions(rng() % 12);
    for (auto& a : actions) {
      if (rng() % 2) a = state_write(keys[rng() % keys.size()]);
      if (rng() % 3 == 0) a.expected_effects[keys[rng() % keys.size()]] = nullptr;
      for (unsigned n = rng() % 3; n > 0; --n) a.state_dependencies.push_back(keys[rng() % keys.size()]);
    }
    EXPECT_EQ(build_dag(actions), peel_levels(dependency_edges(actions))) << "round " << round;
  }
}

}  // namespace
