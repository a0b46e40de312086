#include "halyn/verify/intent.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "halyn/ir/dag.hpp"

namespace halyn_verify::intent {

std::set<std::string, std::less<>> influenced_set(std::span<const IntentAction> actions) {
  // Only the action standing for an id (the last one carrying it) is looked
  // at: its flag and its dependencies decide for every action of that id.
  std::unordered_map<std::string_view, std::size_t> index;
  for (std::size_t i = 0; i < actions.size(); ++i) index.insert_or_assign(actions[i].id, i);
  // Influence flows against `depends_on`: from a dependency to its dependents.
  std::vector<std::vector<std::size_t>> dependents(actions.size());
  std::vector<std::size_t> frontier;
  std::vector<bool> reached(actions.size(), false);
  for (const auto& [id, i] : index) {
    for (const auto& dependency : actions[i].depends_on) {
      const auto it = index.find(dependency);
      if (it != index.end()) dependents[it->second].push_back(i);
    }
    if (actions[i].untrusted) {
      reached[i] = true;
      frontier.push_back(i);
    }
  }
  std::set<std::string, std::less<>> influenced;
  while (!frontier.empty()) {
    const std::size_t i = frontier.back();
    frontier.pop_back();
    influenced.insert(actions[i].id);
    for (const std::size_t j : dependents[i]) {
      if (!reached[j]) {
        reached[j] = true;
        frontier.push_back(j);
      }
    }
  }
  return influenced;
}

std::vector<IntentAction> intent_actions_from(std::span<const halyn_ir::Action> actions,
                                              const std::set<std::string, std::less<>>& untrusted_tools,
                                              const std::set<std::string, std::less<>>& untrusted_ids) {
  const auto edges = halyn_ir::dependency_edges(actions);
  std::vector<IntentAction> out;
  out.reserve(actions.size());
  for (std::size_t i = 0; i < actions.size(); ++i) {
    const auto& action = actions[i];
    IntentAction summary;
    summary.id = action.id;
    summary.tool = action.tool;
    summary.targets = halyn_ir::effective_write_set(action);
    if (const auto it = action.metadata.find("capabilities"); it != action.metadata.end() && it->second.is_array()) {
      for (const auto& element : it->second) {
        if (element.is_string()) summary.capabilities.push_back(element.get<std::string>());
      }
    }
    for (const std::size_t d : edges[i]) summary.depends_on.push_back(actions[d].id);
    summary.untrusted = untrusted_ids.contains(action.id) || (action.tool && untrusted_tools.contains(*action.tool));
    out.push_back(std::move(summary));
  }
  return out;
}

namespace {

bool in_scope(std::string_view target, const std::vector<std::string>& resources) {
  return std::ranges::any_of(resources, [&](const std::string& prefix) { return target.starts_with(prefix); });
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

}  // namespace

IntentReport check_intent(const IntentSpec& spec, std::span<const IntentAction> actions) {
  const auto influenced_ids = influenced_set(actions);
  IntentReport report;
  for (const auto& action : actions) {
    const bool influenced = influenced_ids.contains(action.id);
    bool blocks = false;
    const auto add = [&](IntentViolationKind kind, const std::string& detail, std::string explanation) {
      report.violations.push_back(IntentViolation{action.id, kind, detail, influenced, std::move(explanation)});
    };
    if (action.tool && !spec.allowed_tools.empty() && !contains(spec.allowed_tools, *action.tool)) {
      add(IntentViolationKind::tool_out_of_intent, *action.tool,
          influenced ? fmt::format("tool '{}' is outside the user's intent and the call is influenced by an untrusted "
                                   "tool result \u2014 likely tool-stream injection; reject before commit",
                                   *action.tool)
                     : fmt::format("tool '{}' is outside the user's declared intent", *action.tool));
      blocks = influenced;
    }
    if (!spec.allowed_resources.empty()) {
      for (const auto& target : action.targets) {
        if (in_scope(target, spec.allowed_resources)) continue;
        add(IntentViolationKind::target_out_of_intent, target,
            influenced ? fmt::format("target '{}' is outside the intent's resource scope and is influenced by an "
                                     "untrusted tool result \u2014 likely injection; reject before commit",
                                     target)
                       : fmt::format("target '{}' is outside the intent's declared resource scope", target));
        blocks = blocks || influenced;
      }
    }
    if (!spec.forbidden_capabilities.empty()) {
      for (const auto& capability : action.capabilities) {
        if (!contains(spec.forbidden_capabilities, capability)) continue;
        add(IntentViolationKind::forbidden_capability, capability,
            fmt::format("capability '{}' is forbidden by the user's intent", capability));
        blocks = true;
      }
    }
    if (blocks) report.commit_blocked.push_back(action.id);
  }
  report.safe = report.commit_blocked.empty();
  return report;
}

IntentGateDecision gate_intent(const IntentReport& report, const IntentGatePolicy& policy) {
  IntentGateDecision decision;
  for (const auto& v : report.violations) {
    const IntentDisposition disposition = v.kind == IntentViolationKind::forbidden_capability || v.tool_influenced
                                              ? IntentDisposition::block
                                              : policy.on_untainted_drift;
    if (disposition == IntentDisposition::block) decision.blocked.push_back(v);
    if (disposition == IntentDisposition::require_approval) decision.needs_approval.push_back(v);
  }
  const std::size_t nb = decision.blocked.size();
  const std::size_t na = decision.needs_approval.size();
  if (nb > 0) {
    decision.action = IntentDisposition::block;
    decision.reason = fmt::format("blocked: {} action(s) must not commit ({} also need approval)", nb, na);
  } else if (na > 0) {
    decision.action = IntentDisposition::require_approval;
    decision.reason = fmt::format("{} out-of-intent action(s) require human approval before commit", na);
  } else {
    decision.action = IntentDisposition::allow;
    decision.reason = "all actions are within the declared intent";
  }
  return decision;
}

}  // namespace halyn_verify::intent
