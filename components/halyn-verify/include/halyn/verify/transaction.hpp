// Whether the actions of a proposal can run against shared state without
// transactional anomalies.
//
// `check_transaction` looks for two unordered actions writing one key, an
// action reading a key that an unordered action writes, and an action whose
// recorded belief about a key (the version it read, the value it expects)
// no longer matches the current state. Reads and writes are an action's
// effective read and write sets; two actions are ordered when one is a
// transitive ancestor of the other in the dependency graph. Each finding is
// a `TransactionConflict` naming the key and the actions, with one sentence
// explaining it and a proposed fix; the executor logs them as events and the
// bindings return the report.
//
// Findings are data: the checks never fail. The report is written through
// the record codec and never read back. Pure; callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "halyn/core/record.hpp"
#include "halyn/ir/proposal.hpp"

namespace halyn_verify::transaction {

// Also written alone, as a JSON string, into the executor's event data.
enum class ConflictKind { write_write, read_write, stale_assumption };

inline const auto& json_enum(std::type_identity<ConflictKind>) {
  static const halyn_core::json::Enumeration<ConflictKind> e({{ConflictKind::write_write, "write_write"},
                                                               {ConflictKind::read_write, "read_write"},
                                                               {ConflictKind::stale_assumption, "stale_assumption"}});
  return e;
}

struct TransactionConflict {
  ConflictKind kind = ConflictKind::write_write;
  std::string key;
  // write_write: the earlier action, then the later one; read_write: the
  // reader, then the writer; stale_assumption: the one action.
  std::vector<std::string> actions;
  std::string explanation;
  std::string resolution;
  friend bool operator==(const TransactionConflict&, const TransactionConflict&) = default;
};

inline const auto& json_record(std::type_identity<TransactionConflict>) {
  using namespace halyn_core::json;
  static const Record<TransactionConflict> r("TransactionConflict", {
      field("kind", &TransactionConflict::kind),
      field("key", &TransactionConflict::key),
      field("actions", &TransactionConflict::actions),
      field("explanation", &TransactionConflict::explanation),
      field("resolution", &TransactionConflict::resolution),
  });
  return r;
}

struct TransactionReport {
  // Exactly when `conflicts` is empty.
  bool consistent = true;
  // Pair conflicts (pairs in index order; per pair write-write, then the
  // earlier action reading, then the later one reading; keys sorted by bytes
  // within each), then assumption conflicts in action and assumption order.
  std::vector<TransactionConflict> conflicts;
};

inline const auto& json_record(std::type_identity<TransactionReport>) {
  using namespace halyn_core::json;
  static const Record<TransactionReport> r("TransactionReport", {
      field("consistent", &TransactionReport::consistent),
      field("conflicts", &TransactionReport::conflicts),
  });
  return r;
}

// The current version of each state key.
using KeyVersions = std::unordered_map<std::string, std::uint64_t>;
// Per action id, the keys the action is predicted to write.
using PredictedWrites = std::unordered_map<std::string, std::vector<std::string>>;

// Without `values` no assumed value is compared; an assumed version is
// always compared, a key missing from `versions` being stale.
TransactionReport check_transaction(const halyn_ir::ActionProposal& proposal, const KeyVersions& versions,
                                    const halyn_core::json::JsonMap* values = nullptr);

// `check_transaction` on a copy of the proposal in which each predicted key
// joins the end of its action's `write_set` unless already there. Ids that
// no action carries are ignored; the caller's proposal is left as it is.
TransactionReport check_transaction_with_predictions(const halyn_ir::ActionProposal& proposal,
                                                     const KeyVersions& versions,
                                                     const halyn_core::json::JsonMap* values,
                                                     const PredictedWrites& predictions);

}  // namespace halyn_verify::transaction
