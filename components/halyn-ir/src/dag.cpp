#include "halyn/ir/dag.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "halyn/ir/state_key.hpp"

namespace halyn_ir {
namespace {


std::optional<std::string_view> write_key(const Action& action) {
  return state_key(action, ActionType::state_write);
}

// Each written key mapped to the highest index of an action that writes it.
std::unordered_map<std::string_view, std::size_t> last_writers(std::span<const Action> actions) {
  std::unordered_map<std::string_view, std::size_t> last;
  for (std::size_t i = 0; i < actions.size(); ++i) {
    if (auto key = write_key(actions[i])) last[*key] = i;
    for (const auto& [key, value] : actions[i].expected_effects) last[key] = i;
  }
  return last;
}

}  // namespace

std::vector<IndexList> dependency_edges(std::span<const Action> actions) {
  const auto last = last_writers(actions);
  std::unordered_map<std::string_view, IndexList> earlier_writes;  // by write key
  std::vector<IndexList> edges;
  edges.reserve(actions.size());
  for (std::size_t j = 0; j < actions.size(); ++j) {
    IndexList deps;
    for (const auto& key : actions[j].state_dependencies) {
      if (auto w = last.find(key); w != last.end() && w->second < j) deps.push_back(w->second);
    }
    if (auto key = write_key(actions[j])) {
      IndexList& writers = earlier_writes[*key];
      deps.insert(deps.end(), writers.begin(), writers.end());
      writers.push_back(j);
    }
    std::sort(deps.begin(), deps.end());
    deps.erase(std::unique(deps.begin(), deps.end()), deps.end());
    edges.push_back(std::move(deps));
  }
  return edges;
}

// Peeling off ready actions level by level, as the executor sees the graph,
// gives every action the level one past the deepest action it waits for, since
// all edges point backwards. Computing that directly keeps long chains of same
// key writes linear instead of walking their quadratic edge lists.
std::vector<IndexList> build_dag(std::span<const Action> actions) {
  const auto last = last_writers(actions);
  std::unordered_map<std::string_view, std::size_t> after_writes;  // by write key: 1 + deepest level
  std::vector<std::size_t> level_of(actions.size());
  std::size_t deepest = 0;
  for (std::size_t j = 0; j < actions.size(); ++j) {
    std::size_t level = 0;
    for (const auto& key : actions[j].state_dependencies) {
      if (auto w = last.find(key); w != last.end() && w->second < j) {
        level = std::max(level, level_of[w->second] + 1);
      }
    }
    if (auto key = write_key(actions[j])) {
      std::size_t& after = after_writes[*key];
      level = std::max(level, after);
      after = level + 1;
    }
    level_of[j] = level;
    deepest = std::max(deepest, level);
  }
  std::vector<IndexList> levels(actions.empty() ? 0 : deepest + 1);
  for (std::size_t j = 0; j < actions.size(); ++j) levels[level_of[j]].push_back(j);
  return levels;
}

}  // namespace halyn_ir
