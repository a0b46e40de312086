#include "halyn/verify/infoflow.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "halyn/ir/dag.hpp"
#include "halyn/verify/dag.hpp"

namespace halyn_verify::infoflow {

using namespace halyn_core::json;

namespace {

constexpr std::string_view kSinkMitigation =
    "route the data through a declassifier/sanitizer before this sink, or remove the dependency";
constexpr std::string_view kSequenceMitigation = "insert a declassifier/sanitizer between them, or break the dependency";

const ToolLabels kDefaultLabels{};

// The labels in the map for the action's tool, when it has one listed there.
const ToolLabels* listed_labels(const halyn_ir::Action& action, const LabelMap& labels) {
  if (!action.tool) return nullptr;
  const auto it = labels.find(*action.tool);
  return it == labels.end() ? nullptr : &it->second;
}

const ToolLabels& labels_of(const halyn_ir::Action& action, const LabelMap& labels) {
  const ToolLabels* listed = listed_labels(action, labels);
  return listed ? *listed : kDefaultLabels;
}

// The keys of `expected_effects`, then a state_write's string "key" when it
// is not among them.
std::vector<std::string_view> written_keys(const halyn_ir::Action& action) {
  std::vector<std::string_view> keys;
  keys.reserve(action.expected_effects.size() + 1);
  for (const auto& [key, value] : action.expected_effects) keys.emplace_back(key);
  if (action.type == halyn_ir::ActionType::state_write) {
    const auto it = action.parameters.find("key");
    if (it != action.parameters.end() && it->second.is_string()) {
      const auto& key = it->second.get_ref<const std::string&>();
      if (!action.expected_effects.contains(key)) keys.emplace_back(key);
    }
  }
  return keys;
}

using LevelMap = std::unordered_map<std::string_view, Confidentiality>;

Confidentiality level_of(const LevelMap& levels, std::string_view key) {
  const auto it = levels.find(key);
  return it == levels.end() ? Confidentiality::public_ : it->second;
}

void check_sink(const halyn_ir::Action& action, const ToolLabels& labels, Confidentiality inherited,
                const LevelMap& levels, const FlowPolicy& policy, std::vector<FlowViolation>& out) {
  const bool sink = labels.trust == TrustLevel::untrusted || labels.sink;
  if (!sink || inherited < policy.min_confidential) return;
  FlowViolation v;
  v.kind = FlowViolationKind::sensitive_to_sink;
  v.actions = {action.id};
  for (const auto& key : action.state_dependencies) {
    if (level_of(levels, key) >= policy.min_confidential) {
      v.key = key;
      break;
    }
  }
  const std::string tool_part = action.tool ? fmt::format(" (tool '{}')", *action.tool) : std::string();
  const std::string key_part = v.key ? fmt::format(" via key '{}'", *v.key) : std::string();
  v.explanation = fmt::format(
      "action '{}'{} consumes {}-level data{} \u2014 sensitive data must not reach an exfiltration/untrusted sink",
      action.id, tool_part, display_name(inherited), key_part);
  v.mitigation = kSinkMitigation;
  out.push_back(std::move(v));
}

void propagate_levels(std::span<const halyn_ir::Action> actions, const LabelMap& labels, const FlowPolicy& policy,
                      std::vector<FlowViolation>& out) {
  LevelMap levels;
  for (const auto& level : halyn_ir::build_dag(actions)) {
    for (const std::size_t i : level) {
      const auto& action = actions[i];
      const ToolLabels& own = labels_of(action, labels);
      Confidentiality inherited = Confidentiality::public_;
      for (const auto& key : action.state_dependencies) inherited = std::max(inherited, level_of(levels, key));
      check_sink(action, own, inherited, levels, policy, out);
      const Confidentiality output = own.declassifier ? Confidentiality::public_ : std::max(own.confidentiality, inherited);
      for (const auto key : written_keys(action)) {
        auto [it, fresh] = levels.try_emplace(key, output);
        if (!fresh) it->second = own.declassifier ? Confidentiality::public_ : std::max(it->second, output);
      }
    }
  }
}

void check_sequences(std::span<const halyn_ir::Action> actions, const LabelMap& labels, const FlowPolicy& policy,
                     std::vector<FlowViolation>& out) {
  const std::set<std::pair<std::string_view, std::string_view>> forbidden = [&] {
    std::set<std::pair<std::string_view, std::string_view>> pairs;
    for (const auto& p : policy.forbidden_sequences) pairs.emplace(p.first, p.second);
    return pairs;
  }();
  const auto ancestors = dag::transitive_ancestors(actions);
  std::vector<const ToolLabels*> listed(actions.size());
  for (std::size_t i = 0; i < actions.size(); ++i) listed[i] = listed_labels(actions[i], labels);
  const auto capability = [&](std::size_t i) -> const std::string* {
    return listed[i] && listed[i]->capability ? &*listed[i]->capability : nullptr;
  };
  const auto declassified_between = [&](std::size_t a, std::size_t b) {
    return std::ranges::any_of(ancestors[b], [&](std::size_t c) {
      return c != a && listed[c] && listed[c]->declassifier && std::ranges::binary_search(ancestors[c], a);
    });
  };
  for (std::size_t b = 0; b < actions.size(); ++b) {
    const std::string* cap_b = capability(b);
    if (!cap_b) continue;
    for (const std::size_t a : ancestors[b]) {
      const std::string* cap_a = capability(a);
      if (!cap_a || !forbidden.contains({*cap_a, *cap_b}) || declassified_between(a, b)) continue;
      FlowViolation v;
      v.kind = FlowViolationKind::forbidden_sequence;
      v.actions = {actions[a].id, actions[b].id};
      v.explanation = fmt::format("forbidden ordering: '{}' ({}) happens-before '{}' ({})", actions[a].id, *cap_a,
                                  actions[b].id, *cap_b);
      v.mitigation = kSequenceMitigation;
      out.push_back(std::move(v));
    }
  }
}

}  // namespace

std::string_view display_name(Confidentiality level) {
  switch (level) {
    case Confidentiality::public_: return "Public";
    case Confidentiality::internal: return "Internal";
    case Confidentiality::secret: return "Secret";
  }
  return "Public";
}

Status CapabilityPairCodec::read(Reader& r, CapabilityPair& out) {
  std::vector<std::string> names;
  HALYN_TRY(Codec<std::vector<std::string>>{}.read(r, names));
  if (names.size() != 2) return r.fail(invalid_length(names.size(), "a pair of capability names"));
  out.first = std::move(names[0]);
  out.second = std::move(names[1]);
  return {};
}

void CapabilityPairCodec::write(Writer& w, const CapabilityPair& pair) {
  w.begin_array();
  w.string(pair.first);
  w.string(pair.second);
  w.end_array();
}

FlowReport check_information_flow(const halyn_ir::ActionProposal& proposal, const LabelMap& labels,
                                  const FlowPolicy& policy) {
  FlowReport report;
  propagate_levels(proposal.actions, labels, policy, report.violations);
  if (!policy.forbidden_sequences.empty()) check_sequences(proposal.actions, labels, policy, report.violations);
  report.safe = report.violations.empty();
  return report;
}

FlowGateDecision gate_flow(const FlowReport& report, const FlowGatePolicy& policy) {
  FlowGateDecision decision;
  for (const auto& v : report.violations) {
    const FlowAction action = v.kind == FlowViolationKind::sensitive_to_sink ? policy.on_sensitive_to_sink
                                                                             : policy.on_forbidden_sequence;
    if (action == FlowAction::block) decision.blocked.push_back(v);
    if (action == FlowAction::require_approval) decision.needs_approval.push_back(v);
  }
  const std::size_t nb = decision.blocked.size();
  const std::size_t na = decision.needs_approval.size();
  if (nb > 0) {
    decision.action = FlowAction::block;
    decision.reason = fmt::format("blocked: {} flow hazard(s) must not run ({} also need approval)", nb, na);
  } else if (na > 0) {
    decision.action = FlowAction::require_approval;
    decision.reason = fmt::format("{} flow hazard(s) require human approval before running", na);
  } else {
    decision.action = FlowAction::allow;
    decision.reason = "no flow hazards \u2014 may proceed";
  }
  return decision;
}

}  // namespace halyn_verify::infoflow
