// Information flow through a proposal: can data the plan reads reach a place
// where it must not go?
//
// Every tool carries labels supplied by the caller: how confidential its
// output is, whether it is trusted, whether it sends data out of the system
// (a sink), whether it sanitises what passes through it (a declassifier), and
// which capability it represents. `check_information_flow` walks the actions
// in dependency order, carries a confidentiality level along the state keys
// they write and read, and reports two hazards: sensitive data reaching a sink
// or an untrusted tool, and a forbidden ordering of two capabilities along a
// dependency path. `gate_flow` turns a report into a decision through a small
// policy: proceed, ask a human, or block. The policy engine's flow gate reads
// the same `FlowViolation` records.
//
// Every record reads from an object (unknown members ignored) or from an
// array of its field values in declaration order, and writes as an object in
// declaration order. Both operations are pure, never fail, and may run on any
// thread; ill-fitting JSON is refused by the record readers before they run.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/record.hpp"
#include "halyn/ir/proposal.hpp"

namespace halyn_verify::infoflow {

// Ordered, lowest first: "public", "internal", "secret". (`public_` because
// the plain word is reserved.)
enum class Confidentiality : std::uint8_t { public_, internal, secret };

inline const auto& json_enum(std::type_identity<Confidentiality>) {
  static const halyn_core::json::Enumeration<Confidentiality> e({{Confidentiality::public_, "public"},
                                                                  {Confidentiality::internal, "internal"},
                                                                  {Confidentiality::secret, "secret"}});
  return e;
}

// "Public", "Internal", "Secret": the level as the explanations name it.
std::string_view display_name(Confidentiality level);

// An untrusted tool is a sink for sensitive data.
enum class TrustLevel : std::uint8_t { trusted, untrusted };

inline const auto& json_enum(std::type_identity<TrustLevel>) {
  static const halyn_core::json::Enumeration<TrustLevel> e(
      {{TrustLevel::trusted, "trusted"}, {TrustLevel::untrusted, "untrusted"}});
  return e;
}

enum class FlowViolationKind : std::uint8_t { sensitive_to_sink, forbidden_sequence };

inline const auto& json_enum(std::type_identity<FlowViolationKind>) {
  static const halyn_core::json::Enumeration<FlowViolationKind> e(
      {{FlowViolationKind::sensitive_to_sink, "sensitive_to_sink"},
       {FlowViolationKind::forbidden_sequence, "forbidden_sequence"}});
  return e;
}

// What a gate does with a hazard; ordered from the mildest.
enum class FlowAction : std::uint8_t { allow, require_approval, block };

inline const auto& json_enum(std::type_identity<FlowAction>) {
  static const halyn_core::json::Enumeration<FlowAction> e({{FlowAction::allow, "allow"},
                                                             {FlowAction::require_approval, "require_approval"},
                                                             {FlowAction::block, "block"}});
  return e;
}

// The labels of one tool. A tool missing from the label map has these
// defaults: public, trusted, no sink, no declassifier, no capability.
struct ToolLabels {
  // Only forbidden sequences look at it.
  std::optional<std::string> capability;
  // The level of the data the tool produces.
  Confidentiality confidentiality = Confidentiality::public_;
  TrustLevel trust = TrustLevel::trusted;
  // The tool sends data out of the system.
  bool sink = false;
  // What the tool writes becomes public, and it breaks the forbidden
  // sequences that pass through it.
  bool declassifier = false;

  friend bool operator==(const ToolLabels&, const ToolLabels&) = default;
};

inline const auto& json_record(std::type_identity<ToolLabels>) {
  using namespace halyn_core::json;
  static const Record<ToolLabels> r("ToolLabels", {
      field("capability", &ToolLabels::capability),
      field("confidentiality", &ToolLabels::confidentiality).or_default(),
      field("trust", &ToolLabels::trust).or_default(),
      field("sink", &ToolLabels::sink).or_default(),
      field("declassifier", &ToolLabels::declassifier).or_default(),
  });
  return r;
}

// Tool name (an action's `tool`, matched exactly) to its labels.
using LabelMap = std::map<std::string, ToolLabels, std::less<>>;

// Two capabilities that must not occur in this order along a dependency
// path. JSON: a two-element array of strings, [first, second].
struct CapabilityPair {
  std::string first;
  std::string second;

  friend bool operator==(const CapabilityPair&, const CapabilityPair&) = default;
};

struct CapabilityPairCodec {
  static halyn_core::json::Status read(halyn_core::json::Reader& r, CapabilityPair& out);
  static void write(halyn_core::json::Writer& w, const CapabilityPair& pair);
};
inline CapabilityPairCodec json_codec(std::type_identity<CapabilityPair>) { return {}; }

// With no policy given, the defaults hold: "internal" and up is sensitive,
// no sequence is forbidden.
struct FlowPolicy {
  // The lowest level that counts as sensitive.
  Confidentiality min_confidential = Confidentiality::internal;
  std::vector<CapabilityPair> forbidden_sequences;

  friend bool operator==(const FlowPolicy&, const FlowPolicy&) = default;
};

inline const auto& json_record(std::type_identity<FlowPolicy>) {
  using namespace halyn_core::json;
  static const Record<FlowPolicy> r("FlowPolicy", {
      field("min_confidential", &FlowPolicy::min_confidential).or_default(),
      field("forbidden_sequences", &FlowPolicy::forbidden_sequences).or_default(),
  });
  return r;
}

struct FlowViolation {
  FlowViolationKind kind = FlowViolationKind::sensitive_to_sink;
  // One id for sensitive_to_sink; the earlier then the later action for
  // forbidden_sequence.
  std::vector<std::string> actions;
  // The state key the sensitive data arrived through, when one is known;
  // never set for forbidden_sequence. Left out of the JSON when absent.
  std::optional<std::string> key;
  std::string explanation;
  // Fixed advice per kind.
  std::string mitigation;

  friend bool operator==(const FlowViolation&, const FlowViolation&) = default;
};

inline const auto& json_record(std::type_identity<FlowViolation>) {
  using namespace halyn_core::json;
  static const Record<FlowViolation> r("FlowViolation", {
      field("kind", &FlowViolation::kind),
      field("actions", &FlowViolation::actions),
      field("key", &FlowViolation::key),
      field("explanation", &FlowViolation::explanation),
      field("mitigation", &FlowViolation::mitigation),
  });
  return r;
}

struct FlowReport {
  // True exactly when `violations` is empty.
  bool safe = true;
  // Every sensitive_to_sink violation, in visiting order, then every
  // forbidden_sequence violation, by later action.
  std::vector<FlowViolation> violations;

  friend bool operator==(const FlowReport&, const FlowReport&) = default;
};

inline const auto& json_record(std::type_identity<FlowReport>) {
  using namespace halyn_core::json;
  static const Record<FlowReport> r("FlowReport", {
      field("safe", &FlowReport::safe),
      field("violations", &FlowReport::violations),
  });
  return r;
}

// What the gate does with each kind of hazard.
struct FlowGatePolicy {
  FlowAction on_sensitive_to_sink = FlowAction::block;
  FlowAction on_forbidden_sequence = FlowAction::require_approval;

  friend bool operator==(const FlowGatePolicy&, const FlowGatePolicy&) = default;
};

inline const auto& json_record(std::type_identity<FlowGatePolicy>) {
  using namespace halyn_core::json;
  static const Record<FlowGatePolicy> r("FlowGatePolicy", {
      field("on_sensitive_to_sink", &FlowGatePolicy::on_sensitive_to_sink).or_default(),
      field("on_forbidden_sequence", &FlowGatePolicy::on_forbidden_sequence).or_default(),
  });
  return r;
}

struct FlowGateDecision {
  FlowAction action = FlowAction::allow;
  // Copies of the violations that must not run, in report order.
  std::vector<FlowViolation> blocked;
  // Copies of the violations a human must approve, in report order.
  std::vector<FlowViolation> needs_approval;
  std::string reason;

  friend bool operator==(const FlowGateDecision&, const FlowGateDecision&) = default;
};

inline const auto& json_record(std::type_identity<FlowGateDecision>) {
  using namespace halyn_core::json;
  static const Record<FlowGateDecision> r("FlowGateDecision", {
      field("action", &FlowGateDecision::action),
      field("blocked", &FlowGateDecision::blocked),
      field("needs_approval", &FlowGateDecision::needs_approval),
      field("reason", &FlowGateDecision::reason),
  });
  return r;
}

// The hazards of `proposal` under `labels` and `policy`. Levels travel along
// the state keys the actions write (`expected_effects` keys and a
// state_write's string "key") and read (`state_dependencies`), visiting the
// actions level by level of halyn-ir's `build_dag`. An action with an
// untrusted or sink tool is reported when what it inherits through its
// dependencies is at least `policy.min_confidential`; its own label does not
// count. A forbidden pair is reported once per (earlier, later) pair of
// actions linked by a dependency path, unless a declassifier lies on a path
// between them.
FlowReport check_information_flow(const halyn_ir::ActionProposal& proposal, const LabelMap& labels,
                                  const FlowPolicy& policy = {});

// Sorts the report's violations into `blocked` and `needs_approval` by the
// policy's entry for their kind ("allow" drops them). Blocks when anything is
// blocked, else asks for approval when anything needs it, else allows.
// `report.safe` is not consulted.
FlowGateDecision gate_flow(const FlowReport& report, const FlowGatePolicy& policy = {});

}  // namespace halyn_verify::infoflow
