// Concurrency anomalies of a multi-agent schedule over shared state.
//
// A schedule is a list of operations (`AgentOp`): the state keys each read
// and wrote, the tool registry entries it consulted and changed, the
// operations it causally depends on, and two logical times, when it read
// (`read_at`) and when it committed (`commit_at`). `analyze` finds four
// anomalies (a lost update through a stale read, a registry entry changed
// under a reader, a dependency committed after its dependent, unordered
// concurrent writers of one key), ranks the schedule on the ladder "l0"
// (worst) to "l4" (no anomaly), and tests conflict serialisability.
// `gate_concurrency` gives every finding a remediation (advice only; nothing
// here carries it out) and a disposition: repair, ask a human, or abort.
//
// Every record reads from an object (unknown members ignored) or from an
// array of its field values in declaration order, and writes as an object in
// declaration order. Nothing checks that ids are unique, that `read_at` is
// not after `commit_at` or that dependencies exist; the functions document
// what each case does. The operations are pure, never fail, and may run on
// any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "halyn/core/record.hpp"

namespace halyn_verify::concurrency {

// One operation of the schedule. `agent` is carried for the caller and read
// by no check.
struct AgentOp {
  std::string id;
  std::string agent;
  std::vector<std::string> read_set;
  std::vector<std::string> write_set;
  // Tools whose registry entry the operation consulted while generating.
  std::vector<std::string> tools_read;
  // Tools whose registry entry the operation changed.
  std::vector<std::string> tools_written;
  // Ids of the operations this one causally depends on.
  std::vector<std::string> depends_on;
  // The operation's window: from its read to its commit.
  std::uint64_t read_at = 0;
  std::uint64_t commit_at = 0;
};

inline const auto& json_record(std::type_identity<AgentOp>) {
  using namespace halyn_core::json;
  static const Record<AgentOp> r("AgentOp", {
      field("id", &AgentOp::id),
      field("agent", &AgentOp::agent).or_default(),
      field("read_set", &AgentOp::read_set).or_default(),
      field("write_set", &AgentOp::write_set).or_default(),
      field("tools_read", &AgentOp::tools_read).or_default(),
      field("tools_written", &AgentOp::tools_written).or_default(),
      field("depends_on", &AgentOp::depends_on).or_default(),
      field("read_at", &AgentOp::read_at).or_default(),
      field("commit_at", &AgentOp::commit_at).or_default(),
  });
  return r;
}

// With the level each kind forces: stale_generation l1, phantom_tool l2,
// causal_cascade l0, tool_effect_reorder l3.
enum class ConcurrencyAnomaly : std::uint8_t { stale_generation, phantom_tool, causal_cascade, tool_effect_reorder };

inline const auto& json_enum(std::type_identity<ConcurrencyAnomaly>) {
  static const halyn_core::json::Enumeration<ConcurrencyAnomaly> e(
      {{ConcurrencyAnomaly::stale_generation, "stale_generation"},
       {ConcurrencyAnomaly::phantom_tool, "phantom_tool"},
       {ConcurrencyAnomaly::causal_cascade, "causal_cascade"},
       {ConcurrencyAnomaly::tool_effect_reorder, "tool_effect_reorder"}});
  return e;
}

// Ordered, l0 lowest; l4 means no anomaly.
enum class ConsistencyLevel : std::uint8_t { l0, l1, l2, l3, l4 };

inline const auto& json_enum(std::type_identity<ConsistencyLevel>) {
  static const halyn_core::json::Enumeration<ConsistencyLevel> e({{ConsistencyLevel::l0, "l0"},
                                                                   {ConsistencyLevel::l1, "l1"},
                                                                   {ConsistencyLevel::l2, "l2"},
                                                                   {ConsistencyLevel::l3, "l3"},
                                                                   {ConsistencyLevel::l4, "l4"}});
  return e;
}

// The level an anomaly of this kind forces.
ConsistencyLevel severity(ConcurrencyAnomaly anomaly);

struct AnomalyFinding {
  ConcurrencyAnomaly anomaly = ConcurrencyAnomaly::stale_generation;
  // The state key, tool name or dependency id concerned.
  std::string key;
  // The operation the finding is about, then the other one.
  std::vector<std::string> ops;
  std::string explanation;

  friend bool operator==(const AnomalyFinding&, const AnomalyFinding&) = default;
};

inline const auto& json_record(std::type_identity<AnomalyFinding>) {
  using namespace halyn_core::json;
  static const Record<AnomalyFinding> r("AnomalyFinding", {
      field("anomaly", &AnomalyFinding::anomaly),
      field("key", &AnomalyFinding::key),
      field("ops", &AnomalyFinding::ops),
      field("explanation", &AnomalyFinding::explanation),
  });
  return r;
}

struct ConcurrencyReport {
  ConsistencyLevel level = ConsistencyLevel::l4;
  bool serializable = true;
  std::vector<AnomalyFinding> anomalies;

  friend bool operator==(const ConcurrencyReport&, const ConcurrencyReport&) = default;
};

inline const auto& json_record(std::type_identity<ConcurrencyReport>) {
  using namespace halyn_core::json;
  static const Record<ConcurrencyReport> r("ConcurrencyReport", {
      field("level", &ConcurrencyReport::level),
      field("serializable", &ConcurrencyReport::serializable),
      field("anomalies", &ConcurrencyReport::anomalies),
  });
  return r;
}

// Both fields are required in JSON; a default-constructed policy is the one
// that applies when a caller gives none.
struct ConcurrencyGatePolicy {
  // An anomaly whose level is at or below this one aborts.
  ConsistencyLevel abort_at_or_below = ConsistencyLevel::l0;
  // Otherwise, one at or below this level needs a human's approval.
  ConsistencyLevel require_approval_at_or_below = ConsistencyLevel::l1;
};

inline const auto& json_record(std::type_identity<ConcurrencyGatePolicy>) {
  using namespace halyn_core::json;
  static const Record<ConcurrencyGatePolicy> r(
      "ConcurrencyGatePolicy", {
                                   field("abort_at_or_below", &ConcurrencyGatePolicy::abort_at_or_below),
                                   field("require_approval_at_or_below",
                                         &ConcurrencyGatePolicy::require_approval_at_or_below),
                               });
  return r;
}

enum class Disposition : std::uint8_t { auto_remediate, require_approval, abort };

inline const auto& json_enum(std::type_identity<Disposition>) {
  static const halyn_core::json::Enumeration<Disposition> e({{Disposition::auto_remediate, "auto_remediate"},
                                                              {Disposition::require_approval, "require_approval"},
                                                              {Disposition::abort, "abort"}});
  return e;
}

// Re-read the key and regenerate the operation's result.
struct RereadAndRegenerate {
  std::string op;
  std::string key;
  friend bool operator==(const RereadAndRegenerate&, const RereadAndRegenerate&) = default;
};
// Pin the tool's registry entry for the operation.
struct PinToolRegistry {
  std::string op;
  std::string tool;
  friend bool operator==(const PinToolRegistry&, const PinToolRegistry&) = default;
};
// Order the dependent's commit after its cause.
struct EnforceCausalOrder {
  std::string dependent;
  std::string cause;
  friend bool operator==(const EnforceCausalOrder&, const EnforceCausalOrder&) = default;
};
// Serialise the writers of the key.
struct SerializeWriters {
  std::vector<std::string> ops;
  std::string key;
  friend bool operator==(const SerializeWriters&, const SerializeWriters&) = default;
};

inline const auto& json_record(std::type_identity<RereadAndRegenerate>) {
  using namespace halyn_core::json;
  static const Record<RereadAndRegenerate> r("variant Remediation::RereadAndRegenerate", {
      field("op", &RereadAndRegenerate::op),
      field("key", &RereadAndRegenerate::key),
  });
  return r;
}
inline const auto& json_record(std::type_identity<PinToolRegistry>) {
  using namespace halyn_core::json;
  static const Record<PinToolRegistry> r("variant Remediation::PinToolRegistry", {
      field("op", &PinToolRegistry::op),
      field("tool", &PinToolRegistry::tool),
  });
  return r;
}
inline const auto& json_record(std::type_identity<EnforceCausalOrder>) {
  using namespace halyn_core::json;
  static const Record<EnforceCausalOrder> r("variant Remediation::EnforceCausalOrder", {
      field("dependent", &EnforceCausalOrder::dependent),
      field("cause", &EnforceCausalOrder::cause),
  });
  return r;
}
inline const auto& json_record(std::type_identity<SerializeWriters>) {
  using namespace halyn_core::json;
  static const Record<SerializeWriters> r("variant Remediation::SerializeWriters", {
      field("ops", &SerializeWriters::ops),
      field("key", &SerializeWriters::key),
  });
  return r;
}

// Tagged by "kind": reread_and_regenerate, pin_tool_registry,
// enforce_causal_order, serialize_writers.
struct Remediation : std::variant<RereadAndRegenerate, PinToolRegistry, EnforceCausalOrder, SerializeWriters> {
  using variant::variant;
};

inline const auto& json_tagged(std::type_identity<Remediation>) {
  using namespace halyn_core::json;
  static const Tagged<Remediation> t("Remediation", "kind",
                                     {alternative<RereadAndRegenerate>("reread_and_regenerate"),
                                      alternative<PinToolRegistry>("pin_tool_registry"),
                                      alternative<EnforceCausalOrder>("enforce_causal_order"),
                                      alternative<SerializeWriters>("serialize_writers")});
  return t;
}

struct GatedRemediation {
  ConcurrencyAnomaly anomaly = ConcurrencyAnomaly::stale_generation;
  Remediation remediation;
  Disposition disposition = Disposition::auto_remediate;
};

inline const auto& json_record(std::type_identity<GatedRemediation>) {
  using namespace halyn_core::json;
  static const Record<GatedRemediation> r("GatedRemediation", {
      field("anomaly", &GatedRemediation::anomaly),
      field("remediation", &GatedRemediation::remediation),
      field("disposition", &GatedRemediation::disposition),
  });
  return r;
}

struct ConcurrencyGate {
  // True exactly when the report lists no anomaly; serialisability is not
  // consulted.
  bool safe = true;
  ConsistencyLevel level = ConsistencyLevel::l4;
  // Some disposition is abort.
  bool abort = false;
  // One per anomaly, in the report's order.
  std::vector<GatedRemediation> remediations;
};

inline const auto& json_record(std::type_identity<ConcurrencyGate>) {
  using namespace halyn_core::json;
  static const Record<ConcurrencyGate> r("ConcurrencyGate", {
      field("safe", &ConcurrencyGate::safe),
      field("level", &ConcurrencyGate::level),
      field("abort", &ConcurrencyGate::abort),
      field("remediations", &ConcurrencyGate::remediations),
  });
  return r;
}

// The entries of `read_set`, then "tool:{name}" for each of `tools_read`; a
// state key spelled "tool:{name}" therefore collides with that tool.
std::vector<std::string> read_keys(const AgentOp& op);
// The entries of `write_set`, then "tool:{name}" for each of `tools_written`.
std::vector<std::string> write_keys(const AgentOp& op);

// The findings, in this order: for each operation in list order, its stale
// generations and phantom tools against every other operation (windows
// strict: read_at < other's commit_at < commit_at), then its causal
// cascades (each `depends_on` entry against the first operation carrying
// that id; a dependency listed twice is reported twice); then every
// unordered pair of concurrent writers (windows inclusive), pairs in list
// order. Causal order follows `depends_on` transitively, an id standing for
// the last operation carrying it. An empty schedule is l4 and serialisable.
ConcurrencyReport analyze(std::span<const AgentOp> ops);

// No cycle in the conflict graph: dependency edges, one write-write edge per
// pair sharing a written key (earlier commit first, then the byte-wise
// smaller id; equal ids give both directions), and write-read edges (reader
// first when it read before the writer committed).
bool is_conflict_serializable(std::span<const AgentOp> ops);

// One remediation per finding. A causal cascade always aborts; any other
// finding aborts at or below `abort_at_or_below`, else needs approval at or
// below `require_approval_at_or_below`, else is repaired. A missing `ops`
// entry reads as "". The report is trusted, not recomputed.
ConcurrencyGate gate_concurrency(const ConcurrencyReport& report, const ConcurrencyGatePolicy& policy = {});

}  // namespace halyn_verify::concurrency
