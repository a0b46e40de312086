#include "halyn/verify/concurrency.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

namespace halyn_verify::concurrency {

namespace {

using IdIndex = std::unordered_map<std::string_view, std::size_t>;

// Each id to the last operation carrying it.
IdIndex last_index(std::span<const AgentOp> ops) {
  IdIndex index;
  for (std::size_t i = 0; i < ops.size(); ++i) index.insert_or_assign(ops[i].id, i);
  return index;
}

// The distinct entries of `list`, in first-seen order.
std::vector<std::string_view> distinct(const std::vector<std::string>& list) {
  std::vector<std::string_view> out;
  std::unordered_set<std::string_view> seen;
  for (const auto& entry : list) {
    if (seen.insert(entry).second) out.emplace_back(entry);
  }
  return out;
}

bool contains(const std::vector<std::string>& list, std::string_view entry) {
  return std::ranges::find(list, entry) != list.end();
}

// The causal ancestors of every operation, as the set of operations (each
// standing for its id) reachable along `depends_on`. Ids that name no
// operation are ancestors too, but no operation's id ever equals them, so
// only known ids are kept. An operation may reach itself through a cycle.
class Ancestry {
 public:
  Ancestry(std::span<const AgentOp> ops, const IdIndex& index) : n_(ops.size()), bits_(n_ * n_, false) {
    std::vector<std::vector<std::size_t>> deps(n_);
    for (std::size_t i = 0; i < n_; ++i) {
      for (const auto& d : ops[i].depends_on) {
        if (const auto it = index.find(d); it != index.end()) deps[i].push_back(it->second);
      }
    }
    std::vector<std::size_t> stack;
    for (std::size_t i = 0; i < n_; ++i) {
      stack.assign(deps[i].begin(), deps[i].end());
      while (!stack.empty()) {
        const std::size_t k = stack.back();
        stack.pop_back();
        if (bits_[i * n_ + k]) continue;
        bits_[i * n_ + k] = true;
        stack.insert(stack.end(), deps[k].begin(), deps[k].end());
      }
    }
  }

  // Whether the id carried by operation `k` (given as the index of the last
  // operation carrying it) is among the ancestors of `i`.
  bool has(std::size_t i, std::size_t k) const { return bits_[i * n_ + k]; }

 private:
  std::size_t n_;
  std::vector<bool> bits_;
};

bool inside_window(const AgentOp& op, std::uint64_t other_commit) {
  return op.read_at < other_commit && other_commit < op.commit_at;
}

void add_window_findings(std::span<const AgentOp> ops, std::vector<AnomalyFinding>& out) {
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const auto& op = ops[i];
    std::vector<std::string_view> read_written;
    for (const auto key : distinct(op.read_set)) {
      if (contains(op.write_set, key)) read_written.push_back(key);
    }
    const auto tools = distinct(op.tools_read);
    for (std::size_t j = 0; j < ops.size(); ++j) {
      const auto& other = ops[j];
      if (j == i || !inside_window(op, other.commit_at)) continue;
      for (const auto key : read_written) {
        if (!contains(other.write_set, key)) continue;
        out.push_back({ConcurrencyAnomaly::stale_generation, std::string(key), {op.id, other.id},
                       fmt::format("op '{}' read '{}', generated, then committed a write based on a value op '{}' "
                                   "overwrote in between (lost update)",
                                   op.id, key, other.id)});
      }
      for (const auto tool : tools) {
        if (!contains(other.tools_written, tool)) continue;
        out.push_back({ConcurrencyAnomaly::phantom_tool, std::string(tool), {op.id, other.id},
                       fmt::format("op '{}' consulted tool '{}' during generate, but op '{}' changed the registry "
                                   "entry mid-window (phantom tool)",
                                   op.id, tool, other.id)});
      }
    }
    for (const auto& dependency : op.depends_on) {
      const auto first = std::ranges::find(ops, dependency, &AgentOp::id);
      if (first == ops.end() || op.commit_at >= first->commit_at) continue;
      out.push_back({ConcurrencyAnomaly::causal_cascade, dependency, {op.id, dependency},
                     fmt::format("op '{}' causally depends on '{}' but committed before it (causality violated)",
                                 op.id, dependency)});
    }
  }
}

void add_reorder_findings(std::span<const AgentOp> ops, const IdIndex& index, std::vector<AnomalyFinding>& out) {
  const Ancestry ancestry(ops, index);
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const std::size_t id_i = index.at(ops[i].id);
    const auto written = distinct(ops[i].write_set);
    if (written.empty()) continue;
    for (std::size_t j = i + 1; j < ops.size(); ++j) {
      const auto& a = ops[i];
      const auto& b = ops[j];
      if (ancestry.has(i, index.at(b.id)) || ancestry.has(j, id_i)) continue;
      if (!(a.read_at <= b.commit_at && b.read_at <= a.commit_at)) continue;
      for (const auto key : written) {
        if (!contains(b.write_set, key)) continue;
        out.push_back({ConcurrencyAnomaly::tool_effect_reorder, std::string(key), {a.id, b.id},
                       fmt::format("ops '{}' and '{}' concurrently write '{}' with no causal ordering \u2014 their "
                                   "effects land in a nondeterministic order (reorder)",
                                   a.id, b.id, key)});
      }
    }
  }
}

std::vector<std::string> keys_with_tools(const std::vector<std::string>& keys, const std::vector<std::string>& tools) {
  std::vector<std::string> out = keys;
  out.reserve(keys.size() + tools.size());
  for (const auto& tool : tools) out.push_back("tool:" + tool);
  return out;
}

std::vector<std::string> sorted_set(std::vector<std::string> keys) {
  std::ranges::sort(keys);
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

bool share_a_key(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  auto i = a.begin();
  auto j = b.begin();
  while (i != a.end() && j != b.end()) {
    if (*i == *j) return true;
    if (*i < *j) {
      ++i;
    } else {
      ++j;
    }
  }
  return false;
}

// Three-colour depth-first search from every unvisited node in order.
bool has_cycle(const std::vector<std::vector<std::size_t>>& edges) {
  enum class Colour : std::uint8_t { unvisited, on_path, done };
  std::vector<Colour> colour(edges.size(), Colour::unvisited);
  std::vector<std::pair<std::size_t, std::size_t>> stack;  // node, next edge
  for (std::size_t root = 0; root < edges.size(); ++root) {
    if (colour[root] != Colour::unvisited) continue;
    colour[root] = Colour::on_path;
    stack.emplace_back(root, 0);
    while (!stack.empty()) {
      auto& [node, next] = stack.back();
      if (next == edges[node].size()) {
        colour[node] = Colour::done;
        stack.pop_back();
        continue;
      }
      const std::size_t to = edges[node][next++];
      if (colour[to] == Colour::on_path) return true;
      if (colour[to] == Colour::unvisited) {
        colour[to] = Colour::on_path;
        stack.emplace_back(to, 0);
      }
    }
  }
  return false;
}

}  // namespace

ConsistencyLevel severity(ConcurrencyAnomaly anomaly) {
  switch (anomaly) {
    case ConcurrencyAnomaly::stale_generation: return ConsistencyLevel::l1;
    case ConcurrencyAnomaly::phantom_tool: return ConsistencyLevel::l2;
    case ConcurrencyAnomaly::causal_cascade: return ConsistencyLevel::l0;
    case ConcurrencyAnomaly::tool_effect_reorder: return ConsistencyLevel::l3;
  }
  return ConsistencyLevel::l0;
}

std::vector<std::string> read_keys(const AgentOp& op) { return keys_with_tools(op.read_set, op.tools_read); }

std::vector<std::string> write_keys(const AgentOp& op) { return keys_with_tools(op.write_set, op.tools_written); }

ConcurrencyReport analyze(std::span<const AgentOp> ops) {
  const IdIndex index = last_index(ops);
  ConcurrencyReport report;
  add_window_findings(ops, report.anomalies);
  add_reorder_findings(ops, index, report.anomalies);
  for (const auto& finding : report.anomalies) report.level = std::min(report.level, severity(finding.anomaly));
  report.serializable = is_conflict_serializable(ops);
  return report;
}

bool is_conflict_serializable(std::span<const AgentOp> ops) {
  const IdIndex index = last_index(ops);
  const std::size_t n = ops.size();
  std::vector<std::vector<std::string>> reads(n);
  std::vector<std::vector<std::string>> writes(n);
  for (std::size_t i = 0; i < n; ++i) {
    reads[i] = sorted_set(read_keys(ops[i]));
    writes[i] = sorted_set(write_keys(ops[i]));
  }
  // Repeated edges are harmless to the cycle search.
  std::vector<std::vector<std::size_t>> edges(n);
  for (std::size_t u = 0; u < n; ++u) {
    for (const auto& d : ops[u].depends_on) {
      if (const auto it = index.find(d); it != index.end() && it->second != u) edges[it->second].push_back(u);
    }
  }
  for (std::size_t u = 0; u < n; ++u) {
    if (writes[u].empty()) continue;
    for (std::size_t w = 0; w < n; ++w) {
      if (w == u) continue;
      if (share_a_key(writes[u], writes[w])) {
        const auto& a = ops[u];
        const auto& b = ops[w];
        const bool u_first = a.commit_at != b.commit_at ? a.commit_at < b.commit_at : a.id <= b.id;
        if (u_first) {
          edges[u].push_back(w);
        } else {
          edges[w].push_back(u);
        }
      }
      if (share_a_key(writes[u], reads[w])) {
        if (ops[w].read_at < ops[u].commit_at) {
          edges[w].push_back(u);
        } else {
          edges[u].push_back(w);
        }
      }
    }
  }
  return !has_cycle(edges);
}

ConcurrencyGate gate_concurrency(const ConcurrencyReport& report, const ConcurrencyGatePolicy& policy) {
  ConcurrencyGate gate;
  gate.safe = report.anomalies.empty();
  gate.level = report.level;
  for (const auto& finding : report.anomalies) {
    const auto op_at = [&](std::size_t k) { return k < finding.ops.size() ? finding.ops[k] : std::string(); };
    GatedRemediation gated;
    gated.anomaly = finding.anomaly;
    switch (finding.anomaly) {
      case ConcurrencyAnomaly::stale_generation: gated.remediation = RereadAndRegenerate{op_at(0), finding.key}; break;
      case ConcurrencyAnomaly::phantom_tool: gated.remediation = PinToolRegistry{op_at(0), finding.key}; break;
      case ConcurrencyAnomaly::causal_cascade: gated.remediation = EnforceCausalOrder{op_at(0), op_at(1)}; break;
      case ConcurrencyAnomaly::tool_effect_reorder: gated.remediation = SerializeWriters{finding.ops, finding.key}; break;
    }
    const ConsistencyLevel level = severity(finding.anomaly);
    if (finding.anomaly == ConcurrencyAnomaly::causal_cascade || level <= policy.abort_at_or_below) {
      gated.disposition = Disposition::abort;
    } else if (level <= policy.require_approval_at_or_below) {
      gated.disposition = Disposition::require_approval;
    } else {
      gated.disposition = Disposition::auto_remediate;
    }
    gate.abort = gate.abort || gated.disposition == Disposition::abort;
    gate.remediations.push_back(std::move(gated));
  }
  return gate;
}

}  // namespace halyn_verify::concurrency
