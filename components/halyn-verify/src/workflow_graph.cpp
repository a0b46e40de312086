#include "halyn/verify/workflow_graph.hpp"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

namespace halyn_verify::workflow_graph {

namespace {

using NameSet = std::unordered_set<std::string_view>;

bool has(const NameSet& names, std::string_view name) { return names.contains(name); }

// Successors of each declared stage over the edges whose ends are both
// declared and differ from `cut` (when given).
Adjacency adjacency_of(const WorkflowGraph& graph, const NameSet& declared, std::optional<std::string_view> cut) {
  Adjacency adjacency;
  for (const auto& edge : graph.edges) {
    if (!has(declared, edge.from) || !has(declared, edge.to)) continue;
    if (cut && (edge.from == *cut || edge.to == *cut)) continue;
    adjacency[edge.from].push_back(edge.to);
  }
  return adjacency;
}

// The stages from which some declared terminal is reachable.
NameSet exit_set(const WorkflowGraph& graph, const NameSet& declared) {
  std::unordered_map<std::string_view, std::vector<std::string_view>> predecessors;
  for (const auto& edge : graph.edges) {
    if (has(declared, edge.from) && has(declared, edge.to)) predecessors[edge.to].push_back(edge.from);
  }
  NameSet exits;
  std::deque<std::string_view> queue;
  for (const auto& terminal : graph.terminals) {
    if (has(declared, terminal) && exits.insert(terminal).second) queue.push_back(terminal);
  }
  while (!queue.empty()) {
    const auto name = queue.front();
    queue.pop_front();
    const auto it = predecessors.find(name);
    if (it == predecessors.end()) continue;
    for (const auto from : it->second) {
      if (exits.insert(from).second) queue.push_back(from);
    }
  }
  return exits;
}

WorkflowDefect defect(WorkflowDefectKind kind, std::string subject, std::vector<std::string> witness,
                      std::string explanation) {
  return WorkflowDefect{kind, std::move(subject), std::move(witness), std::move(explanation)};
}

}  // namespace

Search bfs(std::string_view start, const Adjacency& adjacency) {
  Search search;
  search.visited.emplace(start);
  std::deque<std::string_view> queue{start};
  while (!queue.empty()) {
    const std::string name(queue.front());
    queue.pop_front();
    const auto it = adjacency.find(name);
    if (it == adjacency.end()) continue;
    for (const auto& next : it->second) {
      if (!search.visited.insert(next).second) continue;
      search.parent.emplace(next, name);
      queue.push_back(next);
    }
  }
  return search;
}

std::vector<std::string> witness_path(std::string_view start, std::string_view target, const ParentMap& parent) {
  std::vector<std::string> reversed{std::string(target)};
  for (std::size_t steps = 0; steps < parent.size() && reversed.back() != start; ++steps) {
    const auto it = parent.find(reversed.back());
    if (it == parent.end()) break;
    reversed.push_back(it->second);
  }
  std::ranges::reverse(reversed);
  return reversed;
}

WorkflowVerifyReport verify_workflow_graph(const WorkflowGraph& graph) {
  WorkflowVerifyReport report;
  auto& defects = report.defects;
  const NameSet declared(graph.stages.begin(), graph.stages.end());
  const auto& entry = graph.entry;
  if (entry.empty() || !has(declared, entry)) {
    defects.push_back(defect(WorkflowDefectKind::missing_entry, entry, {},
                             entry.empty() ? std::string("workflow has no entry stage")
                                           : fmt::format("entry stage '{}' is not a declared stage", entry)));
    report.sound = false;
    return report;
  }
  for (const auto& edge : graph.edges) {
    const int undeclared = int{!has(declared, edge.from)} + int{!has(declared, edge.to)};
    if (undeclared == 0) continue;
    defects.push_back(defect(WorkflowDefectKind::dangling_edge, fmt::format("{}->{}", edge.from, edge.to), {},
                             fmt::format("edge '{}'->'{}' references {} stage", edge.from, edge.to,
                                         undeclared == 2 ? "two undeclared" : "an undeclared")));
  }
  const Adjacency adjacency = adjacency_of(graph, declared, std::nullopt);
  const Search reach = bfs(entry, adjacency);
  for (const auto& stage : graph.stages) {
    if (reach.visited.contains(stage)) continue;
    defects.push_back(defect(WorkflowDefectKind::unreachable_stage, stage, {},
                             fmt::format("stage '{}' is not reachable from entry '{}'", stage, entry)));
  }
  for (const auto& terminal : graph.terminals) {
    if (!has(declared, terminal) || reach.visited.contains(terminal)) continue;
    defects.push_back(defect(WorkflowDefectKind::unreachable_terminal, terminal, {},
                             fmt::format("terminal '{}' is not reachable from entry '{}'", terminal, entry)));
  }
  const NameSet exits = exit_set(graph, declared);
  const NameSet terminals(graph.terminals.begin(), graph.terminals.end());
  for (const auto& stage : graph.stages) {
    if (!reach.visited.contains(stage) || has(terminals, stage)) continue;
    if (!adjacency.contains(stage)) {
      defects.push_back(
          defect(WorkflowDefectKind::dead_end, stage, witness_path(entry, stage, reach.parent),
                 fmt::format("stage '{}' is non-terminal but has no outgoing edge \u2014 execution stalls", stage)));
    } else if (!has(exits, stage)) {
      defects.push_back(defect(
          WorkflowDefectKind::no_exit_reachable, stage, witness_path(entry, stage, reach.parent),
          fmt::format("no terminal is reachable from stage '{}' \u2014 it is a trap or an exitless loop", stage)));
    }
  }
  if (graph.terminals.empty()) {
    defects.push_back(defect(WorkflowDefectKind::no_exit_reachable, entry, {entry},
                             "workflow declares no terminal stages \u2014 it can never exit"));
  }
  report.sound = defects.empty();
  return report;
}

PolicyReport check_temporal_policies(const WorkflowGraph& graph, std::span<const TemporalPolicy> policies) {
  PolicyReport report;
  const NameSet declared(graph.stages.begin(), graph.stages.end());
  for (const auto& policy : policies) {
    const auto& rule = std::get<Precedes>(policy);
    if (rule.earlier == graph.entry) continue;
    const Search reach = bfs(graph.entry, adjacency_of(graph, declared, rule.earlier));
    if (!reach.visited.contains(rule.later)) continue;
    report.violations.push_back(PolicyViolation{
        rule.name ? *rule.name : fmt::format("{} precedes {}", rule.earlier, rule.later), rule.later,
        witness_path(graph.entry, rule.later, reach.parent),
        fmt::format("stage '{}' is reachable without first visiting required stage '{}' \u2014 the precedence "
                    "policy can be violated",
                    rule.later, rule.earlier)});
  }
  report.compliant = report.violations.empty();
  return report;
}

}  // namespace halyn_verify::workflow_graph
