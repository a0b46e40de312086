// Sorting violations that need a human by what the approval ledger holds.
//
// A violation whose fingerprint a human approved no longer holds anything
// back; one a human rejected becomes a block; one nobody has decided is
// pending, with the fingerprint under which a decision can be recorded.
// Pure apart from reading the ledger; any thread while nobody writes it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "halyn/policy/approval_ledger.hpp"

namespace halyn_policy::permission {

template <class Violation>
struct LedgerPartition {
  // The given blocks, in order, then the rejected candidates in candidate
  // order.
  std::vector<Violation> blocked;
  // (fingerprint, violation) for every undecided candidate, in order.
  std::vector<std::pair<std::string, Violation>> pending;
};

// `fingerprint` maps a violation to its text. The ledger is not consulted
// at all when it is empty.
template <class Violation, class Fingerprint>
LedgerPartition<Violation> partition_by_ledger(std::vector<Violation> blocked,
                                               const std::vector<Violation>& candidates, Fingerprint fingerprint,
                                               const ApprovalLedger& ledger) {
  LedgerPartition<Violation> partition{std::move(blocked), {}};
  for (const auto& candidate : candidates) {
    std::string key = fingerprint(candidate);
    const ApprovalRecord* record = ledger.empty() ? nullptr : ledger.lookup(key);
    if (!record) {
      partition.pending.emplace_back(std::move(key), candidate);
    } else if (record->decision == ApprovalDecision::rejected) {
      partition.blocked.push_back(candidate);
    }
  }
  return partition;
}

}  // namespace halyn_policy::permission
