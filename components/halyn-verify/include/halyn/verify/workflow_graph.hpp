// The shape of a workflow before it runs: a directed graph of named stages
// with one entry, the terminals at which a run may end, and the edges
// between stages.
//
// `verify_workflow_graph` reports structural defects (no or undeclared
// entry, edges to undeclared stages, stages and terminals the entry cannot
// reach, stages where a run stalls, stages from which no terminal is
// reachable, a workflow without terminals), each with a witness path from
// the entry where one helps. `check_temporal_policies` checks precedence
// rules (a later stage only after an earlier one) and reports every rule some
// path violates, with that path as witness.
//
// Only declared stages (named in `stages`, compared exactly) take part in
// reachability; an edge counts only when both its ends are declared, and its
// condition is never consulted. Witnesses are shortest paths, the first one
// found when successors are taken in edge order. Every output order follows
// the input lists. The operations are pure, never fail, and may run on any
// thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "halyn/core/record.hpp"

namespace halyn_verify::workflow_graph {

struct WorkflowEdge {
  std::string from;
  std::string to;
  // The guard of the transition; carried, read by no check.
  std::optional<std::string> condition;
};

inline const auto& json_record(std::type_identity<WorkflowEdge>) {
  using namespace halyn_core::json;
  static const Record<WorkflowEdge> r("WorkflowEdge", {
      field("from", &WorkflowEdge::from),
      field("to", &WorkflowEdge::to),
      field("condition", &WorkflowEdge::condition),
  });
  return r;
}

// Names may repeat; each occurrence is processed once.
struct WorkflowGraph {
  std::string entry;
  std::vector<std::string> terminals;
  std::vector<std::string> stages;
  std::vector<WorkflowEdge> edges;
};

inline const auto& json_record(std::type_identity<WorkflowGraph>) {
  using namespace halyn_core::json;
  static const Record<WorkflowGraph> r("WorkflowGraph", {
      field("entry", &WorkflowGraph::entry),
      field("terminals", &WorkflowGraph::terminals).or_default(),
      field("stages", &WorkflowGraph::stages).or_default(),
      field("edges", &WorkflowGraph::edges).or_default(),
  });
  return r;
}

enum class WorkflowDefectKind : std::uint8_t {
  missing_entry,
  dangling_edge,
  unreachable_stage,
  dead_end,
  no_exit_reachable,
  unreachable_terminal,
};

inline const auto& json_enum(std::type_identity<WorkflowDefectKind>) {
  static const halyn_core::json::Enumeration<WorkflowDefectKind> e(
      {{WorkflowDefectKind::missing_entry, "missing_entry"},
       {WorkflowDefectKind::dangling_edge, "dangling_edge"},
       {WorkflowDefectKind::unreachable_stage, "unreachable_stage"},
       {WorkflowDefectKind::dead_end, "dead_end"},
       {WorkflowDefectKind::no_exit_reachable, "no_exit_reachable"},
       {WorkflowDefectKind::unreachable_terminal, "unreachable_terminal"}});
  return e;
}

struct WorkflowDefect {
  WorkflowDefectKind kind = WorkflowDefectKind::missing_entry;
  // The stage, the edge ("{from}->{to}") or the entry concerned.
  std::string subject;
  // A path of stage names from the entry to the subject, or empty.
  std::vector<std::string> witness;
  std::string explanation;

  friend bool operator==(const WorkflowDefect&, const WorkflowDefect&) = default;
};

inline const auto& json_record(std::type_identity<WorkflowDefect>) {
  using namespace halyn_core::json;
  static const Record<WorkflowDefect> r("WorkflowDefect", {
      field("kind", &WorkflowDefect::kind),
      field("subject", &WorkflowDefect::subject),
      field("witness", &WorkflowDefect::witness),
      field("explanation", &WorkflowDefect::explanation),
  });
  return r;
}

struct WorkflowVerifyReport {
  // True exactly when `defects` is empty.
  bool sound = true;
  std::vector<WorkflowDefect> defects;
};

inline const auto& json_record(std::type_identity<WorkflowVerifyReport>) {
  using namespace halyn_core::json;
  static const Record<WorkflowVerifyReport> r("WorkflowVerifyReport", {
      field("sound", &WorkflowVerifyReport::sound),
      field("defects", &WorkflowVerifyReport::defects),
  });
  return r;
}

// `later` may only be reached after `earlier` has been visited.
struct Precedes {
  std::string earlier;
  std::string later;
  // Reported as the rule's label; null reads as absent.
  std::optional<std::string> name;
};

inline const auto& json_record(std::type_identity<Precedes>) {
  using namespace halyn_core::json;
  static const Record<Precedes> r("variant TemporalPolicy::Precedes", {
      field("earlier", &Precedes::earlier),
      field("later", &Precedes::later),
      field("name", &Precedes::name),
  });
  return r;
}

// Tagged by "kind", whose only value is "precedes".
struct TemporalPolicy : std::variant<Precedes> {
  using variant::variant;
};

inline const auto& json_tagged(std::type_identity<TemporalPolicy>) {
  using namespace halyn_core::json;
  static const Tagged<TemporalPolicy> t("TemporalPolicy", "kind", {alternative<Precedes>("precedes")});
  return t;
}

// A violated rule of a workflow (not the policy engine's violation).
struct PolicyViolation {
  // The rule's name, or "{earlier} precedes {later}".
  std::string policy;
  // The rule's `later` stage.
  std::string stage;
  // A path from the entry to `stage` that avoids the rule's `earlier`.
  std::vector<std::string> witness;
  std::string explanation;

  friend bool operator==(const PolicyViolation&, const PolicyViolation&) = default;
};

inline const auto& json_record(std::type_identity<PolicyViolation>) {
  using namespace halyn_core::json;
  static const Record<PolicyViolation> r("PolicyViolation", {
      field("policy", &PolicyViolation::policy),
      field("stage", &PolicyViolation::stage),
      field("witness", &PolicyViolation::witness),
      field("explanation", &PolicyViolation::explanation),
  });
  return r;
}

struct PolicyReport {
  // True exactly when `violations` is empty.
  bool compliant = true;
  // One per violated rule, in rule order.
  std::vector<PolicyViolation> violations;
};

inline const auto& json_record(std::type_identity<PolicyReport>) {
  using namespace halyn_core::json;
  static const Record<PolicyReport> r("PolicyReport", {
      field("compliant", &PolicyReport::compliant),
      field("violations", &PolicyReport::violations),
  });
  return r;
}

// Stage name to its successors, in edge order.
using Adjacency = std::map<std::string, std::vector<std::string>, std::less<>>;
// Each stage reached to the stage it was first reached from.
using ParentMap = std::map<std::string, std::string, std::less<>>;

struct Search {
  // Always holds the start.
  std::set<std::string, std::less<>> visited;
  // Every visited stage but the start.
  ParentMap parent;
};

// Breadth-first from `start`, successors in list order.
Search bfs(std::string_view start, const Adjacency& adjacency);

// The path from `start` to `target` read backwards through `parent`: from
// [target], parents are prepended until the first name is `start` or has no
// parent (or the map is empty). A map that loops ends after as many steps
// as it has entries.
std::vector<std::string> witness_path(std::string_view start, std::string_view target, const ParentMap& parent);

// Defects in this order: dangling edges, unreachable stages, unreachable
// terminals (declared ones only), stalls and traps of the reachable
// non-terminal stages, and a missing set of terminals. An empty or
// undeclared entry is the one defect reported.
WorkflowVerifyReport verify_workflow_graph(const WorkflowGraph& graph);

// Each rule is violated when its `later` stage is reachable from the entry
// with `earlier` cut out of the graph; a rule whose `earlier` is the entry
// always holds. Reports nothing about the graph's own defects.
PolicyReport check_temporal_policies(const WorkflowGraph& graph, std::span<const TemporalPolicy> policies);

}  // namespace halyn_verify::workflow_graph
