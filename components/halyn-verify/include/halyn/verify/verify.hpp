// The static verifier of action proposals.
//
// `verify_inner_with_effects` walks a proposal in dependency order over a
// `StaticState`, runs eight named checks and returns a `VerifyResult`: the
// verdict, the issues found, the execution levels, the undeclared write
// conflicts, the simulated final state and evidence saying what each check
// covers, what it cannot, what was assumed and how much coverage the verdict
// has. `verify` and `verify_with_schemas` are its two usual forms.
//
// The executor's verify gate, the planner and the workflow checker run it on
// every proposal and recognise issues by their message texts, so those texts
// are part of the contract and never change.
//
// Nothing here fails or stops early: malformed proposal content becomes
// issues. Every call is pure and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "halyn/core/record.hpp"
#include "halyn/ir/proposal.hpp"
#include "halyn/ir/tool_schema.hpp"
#include "halyn/verify/static_state.hpp"

namespace halyn_verify {

// How a finding was reached: "decision_procedure" (exact reasoning from the
// declared data), "heuristic" (a rule of thumb), "sampled" (from random
// trials; the verifier itself never gives it).
enum class EvidenceTier { decision_procedure, heuristic, sampled };

inline const auto& json_enum(std::type_identity<EvidenceTier>) {
  static const halyn_core::json::Enumeration<EvidenceTier> e({{EvidenceTier::decision_procedure, "decision_procedure"},
                                                               {EvidenceTier::heuristic, "heuristic"},
                                                               {EvidenceTier::sampled, "sampled"}});
  return e;
}

// Only an error makes a proposal invalid.
enum class Severity { error, warning };

inline const auto& json_enum(std::type_identity<Severity>) {
  static const halyn_core::json::Enumeration<Severity> e({{Severity::error, "error"}, {Severity::warning, "warning"}});
  return e;
}

struct VerifyIssue {
  // The action concerned; "proposal" for repeated calls, the first action's
  // id for the action-count warning.
  std::string action_id;
  Severity severity = Severity::error;
  std::string message;
  EvidenceTier tier = EvidenceTier::decision_procedure;
};

inline const auto& json_record(std::type_identity<VerifyIssue>) {
  using namespace halyn_core::json;
  static const Record<VerifyIssue> r("VerifyIssue", {
      field("action_id", &VerifyIssue::action_id),
      field("severity", &VerifyIssue::severity),
      field("message", &VerifyIssue::message),
      field("tier", &VerifyIssue::tier),
  });
  return r;
}

// What one named check did: whether it could run with the inputs given, what
// it establishes when it finds nothing, what lies outside it, and how many
// issues (or conflicts) it produced.
struct CheckRecord {
  std::string name;
  bool ran = false;
  std::string verifies;
  std::string cannot_verify;
  std::uint64_t findings = 0;
  EvidenceTier tier = EvidenceTier::decision_procedure;
};

inline const auto& json_record(std::type_identity<CheckRecord>) {
  using namespace halyn_core::json;
  static const Record<CheckRecord> r("CheckRecord", {
      field("name", &CheckRecord::name),
      field("ran", &CheckRecord::ran),
      field("verifies", &CheckRecord::verifies),
      field("cannot_verify", &CheckRecord::cannot_verify),
      field("findings", &CheckRecord::findings),
      field("tier", &CheckRecord::tier),
  });
  return r;
}

struct VerificationEvidence {
  // Always the eight checks, in a fixed order.
  std::vector<CheckRecord> checks;
  std::vector<std::string> assumptions;
  // Outcomes that depend on run time; sorted by bytes, no repeats.
  std::vector<std::string> untested_regions;
  std::vector<std::string> residual_risks;
  // Coverage confidence of the verdict, in [0, 1].
  double confidence = 1.0;
};

inline const auto& json_record(std::type_identity<VerificationEvidence>) {
  using namespace halyn_core::json;
  static const Record<VerificationEvidence> r("VerificationEvidence", {
      field("checks", &VerificationEvidence::checks),
      field("assumptions", &VerificationEvidence::assumptions),
      field("untested_regions", &VerificationEvidence::untested_regions),
      field("residual_risks", &VerificationEvidence::residual_risks),
      field("confidence", &VerificationEvidence::confidence),
  });
  return r;
}

// Two writers of one key where neither declares the key as a dependency.
// JSON: a three-element array of strings, [earlier, later, key].
struct WriteConflict {
  std::string earlier;  // action id of the writer that comes first
  std::string later;
  std::string key;
  friend bool operator==(const WriteConflict&, const WriteConflict&) = default;
};

struct WriteConflictCodec {
  static halyn_core::json::Status read(halyn_core::json::Reader& r, WriteConflict& out);
  static void write(halyn_core::json::Writer& w, const WriteConflict& conflict);
};
inline WriteConflictCodec json_codec(std::type_identity<WriteConflict>) { return {}; }

struct VerifyResult {
  // No issue has severity error.
  bool valid = true;
  // The action-count warning, repeated calls, then per action in walk order
  // (preconditions, dependencies, tool, schema, compensation), then conflicts.
  std::vector<VerifyIssue> issues;
  // The levels of the dependency graph as action ids, ascending index order.
  std::vector<std::vector<std::string>> execution_levels;
  std::vector<WriteConflict> conflicts;
  // The known values after the last action.
  JsonMap simulated_state;
  VerificationEvidence evidence;
};

using ToolNames = std::set<std::string, std::less<>>;
using ToolSchemas = std::map<std::string, halyn_ir::ToolSchema, std::less<>>;

// The limit the executor, the planner and the workflow checker verify with.
inline constexpr std::size_t kDefaultMaxActions = 100;

// The inputs of one verification. The tool registry is the schemas' names
// when schemas are given, else the tool names when given, else there is
// none; a given but empty registry registers nothing yet counts as supplied.
// Whatever is pointed to must stay live during the call.
struct VerifyOptions {
  const JsonMap* initial_state = nullptr;
  const ToolNames* tool_names = nullptr;
  const ToolSchemas* tool_schemas = nullptr;
  std::size_t max_actions = kDefaultMaxActions;
  // An action whose precondition or state dependency fails applies no effect
  // (what simulation wants); otherwise every action's effects are applied.
  bool skip_failed_effects = false;
};

VerifyResult verify_inner_with_effects(const halyn_ir::ActionProposal& proposal, const VerifyOptions& options);

// With tool names (or no registry) and no schemas.
VerifyResult verify(const halyn_ir::ActionProposal& proposal, const JsonMap* initial_state,
                    const ToolNames* tool_names, std::size_t max_actions);

// With tool schemas (or no registry) and no tool names.
VerifyResult verify_with_schemas(const halyn_ir::ActionProposal& proposal, const JsonMap* initial_state,
                                 const ToolSchemas* tool_schemas, std::size_t max_actions);

}  // namespace halyn_verify
