// Intent drift: do the actions of a plan stay within what the user declared
// they wanted (which tools, which resources, which capabilities are
// forbidden)?
//
// An action outside that declaration drifts. Drift alone may be harmless and
// goes to a human; drift in an action whose inputs come, directly or through
// dependencies, from an untrusted source (a tool result that could carry
// injected instructions) is a likely injection and blocks the commit, as does
// a forbidden capability. `intent_actions_from` summarises a proposal's
// actions, `check_intent` reports the drift, `gate_intent` turns a report
// into a decision. The policy engine's intent gate reads the same
// `IntentViolation` records.
//
// Every record reads from an object (unknown members ignored) or from an
// array of its field values in declaration order, and writes as an object in
// declaration order. The operations are pure, never fail, and may run on any
// thread; ill-fitting JSON is refused by the record readers before they run.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "halyn/core/record.hpp"
#include "halyn/ir/action.hpp"

namespace halyn_verify::intent {

// The user's declared intent. An empty list places no restriction on its
// dimension.
struct IntentSpec {
  // Exact tool names.
  std::vector<std::string> allowed_tools;
  // Byte-wise prefixes of state keys: "account" admits "account.balance"
  // and "accounts".
  std::vector<std::string> allowed_resources;
  std::vector<std::string> forbidden_capabilities;

  friend bool operator==(const IntentSpec&, const IntentSpec&) = default;
};

inline const auto& json_record(std::type_identity<IntentSpec>) {
  using namespace halyn_core::json;
  static const Record<IntentSpec> r("IntentSpec", {
      field("allowed_tools", &IntentSpec::allowed_tools).or_default(),
      field("allowed_resources", &IntentSpec::allowed_resources).or_default(),
      field("forbidden_capabilities", &IntentSpec::forbidden_capabilities).or_default(),
  });
  return r;
}

// One action as the analysis sees it.
struct IntentAction {
  std::string id;
  std::optional<std::string> tool;
  // The state keys the action writes.
  std::vector<std::string> targets;
  std::vector<std::string> capabilities;
  // Ids of the actions whose results this one consumes; ids naming no
  // action lead nowhere.
  std::vector<std::string> depends_on;
  // The action is a source of untrusted content.
  bool untrusted = false;

  friend bool operator==(const IntentAction&, const IntentAction&) = default;
};

inline const auto& json_record(std::type_identity<IntentAction>) {
  using namespace halyn_core::json;
  static const Record<IntentAction> r("IntentAction", {
      field("id", &IntentAction::id),
      field("tool", &IntentAction::tool),
      field("targets", &IntentAction::targets).or_default(),
      field("capabilities", &IntentAction::capabilities).or_default(),
      field("depends_on", &IntentAction::depends_on).or_default(),
      field("untrusted", &IntentAction::untrusted).or_default(),
  });
  return r;
}

enum class IntentViolationKind : std::uint8_t { tool_out_of_intent, target_out_of_intent, forbidden_capability };

inline const auto& json_enum(std::type_identity<IntentViolationKind>) {
  static const halyn_core::json::Enumeration<IntentViolationKind> e(
      {{IntentViolationKind::tool_out_of_intent, "tool_out_of_intent"},
       {IntentViolationKind::target_out_of_intent, "target_out_of_intent"},
       {IntentViolationKind::forbidden_capability, "forbidden_capability"}});
  return e;
}

struct IntentViolation {
  // Id of the offending action.
  std::string action;
  IntentViolationKind kind = IntentViolationKind::tool_out_of_intent;
  // The offending tool name, target or capability.
  std::string detail;
  // The action is influenced by untrusted input.
  bool tool_influenced = false;
  std::string explanation;

  friend bool operator==(const IntentViolation&, const IntentViolation&) = default;
};

inline const auto& json_record(std::type_identity<IntentViolation>) {
  using namespace halyn_core::json;
  static const Record<IntentViolation> r("IntentViolation", {
      field("action", &IntentViolation::action),
      field("kind", &IntentViolation::kind),
      field("detail", &IntentViolation::detail),
      field("tool_influenced", &IntentViolation::tool_influenced),
      field("explanation", &IntentViolation::explanation),
  });
  return r;
}

struct IntentReport {
  // True exactly when `commit_blocked` is empty: a safe report may still
  // list violations.
  bool safe = true;
  // Ids of the actions whose drift blocks the commit, in action order, once
  // per action.
  std::vector<std::string> commit_blocked;
  // In the order found.
  std::vector<IntentViolation> violations;

  friend bool operator==(const IntentReport&, const IntentReport&) = default;
};

inline const auto& json_record(std::type_identity<IntentReport>) {
  using namespace halyn_core::json;
  static const Record<IntentReport> r("IntentReport", {
      field("safe", &IntentReport::safe),
      field("commit_blocked", &IntentReport::commit_blocked),
      field("violations", &IntentReport::violations),
  });
  return r;
}

// What a gate does with drift; ordered from the mildest.
enum class IntentDisposition : std::uint8_t { allow, require_approval, block };

inline const auto& json_enum(std::type_identity<IntentDisposition>) {
  static const halyn_core::json::Enumeration<IntentDisposition> e(
      {{IntentDisposition::allow, "allow"},
       {IntentDisposition::require_approval, "require_approval"},
       {IntentDisposition::block, "block"}});
  return e;
}

struct IntentGatePolicy {
  // What to do with drift that is neither influenced by untrusted input nor
  // a forbidden capability (those always block).
  IntentDisposition on_untainted_drift = IntentDisposition::require_approval;

  friend bool operator==(const IntentGatePolicy&, const IntentGatePolicy&) = default;
};

inline const auto& json_record(std::type_identity<IntentGatePolicy>) {
  using namespace halyn_core::json;
  static const Record<IntentGatePolicy> r("IntentGatePolicy", {
      field("on_untainted_drift", &IntentGatePolicy::on_untainted_drift).or_default(),
  });
  return r;
}

struct IntentGateDecision {
  IntentDisposition action = IntentDisposition::allow;
  // Copies of the violations that block the commit, in report order.
  std::vector<IntentViolation> blocked;
  // Copies of the violations a human must approve, in report order.
  std::vector<IntentViolation> needs_approval;
  std::string reason;

  friend bool operator==(const IntentGateDecision&, const IntentGateDecision&) = default;
};

inline const auto& json_record(std::type_identity<IntentGateDecision>) {
  using namespace halyn_core::json;
  static const Record<IntentGateDecision> r("IntentGateDecision", {
      field("action", &IntentGateDecision::action),
      field("blocked", &IntentGateDecision::blocked),
      field("needs_approval", &IntentGateDecision::needs_approval),
      field("reason", &IntentGateDecision::reason),
  });
  return r;
}

// Ids of the actions influenced by untrusted input: an action is influenced
// when it is untrusted or some action it reaches along `depends_on` is. When
// two actions share an id the later one stands for it; ids naming no action
// lead nowhere, and a cycle influences nothing unless it reaches an
// untrusted action. Linear in the actions plus their dependencies.
std::set<std::string, std::less<>> influenced_set(std::span<const IntentAction> actions);

// One `IntentAction` per action, in order: `targets` from halyn-ir's
// `effective_write_set`, `capabilities` the string elements of the array
// `metadata.capabilities`, `depends_on` the ids of the actions halyn-ir's
// `dependency_edges` lists (ascending index order), `untrusted` when the id
// or the tool is listed.
std::vector<IntentAction> intent_actions_from(std::span<const halyn_ir::Action> actions,
                                              const std::set<std::string, std::less<>>& untrusted_tools,
                                              const std::set<std::string, std::less<>>& untrusted_ids);

// The drift of each action, in action order and, within an action, tool,
// then targets, then capabilities. Drift blocks the commit when the action
// is influenced; a forbidden capability always blocks.
IntentReport check_intent(const IntentSpec& spec, std::span<const IntentAction> actions);

// Forbidden capabilities and influenced drift are blocked; other drift
// follows `policy.on_untainted_drift`. Blocks when anything is blocked, else
// asks for approval when anything needs it, else allows. Only
// `report.violations` is consulted.
IntentGateDecision gate_intent(const IntentReport& report, const IntentGatePolicy& policy = {});

}  // namespace halyn_verify::intent
