// Merging replicas of a run's state without coordination.
//
// A replica exports its state as last-writer-wins registers; any number of
// such maps merge into one and materialise back into plain state. Claims
// form a first-claim-wins registry of task ownership. Every merge takes the
// later map's entries into a copy of the earlier one, so merging is
// deterministic given the list order.
//
// Replica ids are compared byte by byte, a prefix ordering first.
// Last writer wins: the higher version, then the greater replica id; on a full
// tie the incoming register wins. First claim wins: the lower version, then
// the smaller replica id; on a full tie the incoming claim wins.
//
// Both records read from {"value"|"claimant", "version", "replica"} objects
// (all three members required, others ignored, none twice; `version` an
// unsigned 64-bit integer) or from arrays of their three values.
//
// Thread-safety: pure functions over values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "halyn/core/record.hpp"
#include "halyn/state/state_store.hpp"

namespace halyn_state::crdt {

struct LwwRegister {
  halyn_core::json::Json value;
  std::uint64_t version = 0;
  std::string replica;
};

struct Claim {
  std::string claimant;
  std::uint64_t version = 0;
  std::string replica;
};

using LwwMap = std::unordered_map<std::string, LwwRegister>;
using ClaimRegistry = std::unordered_map<std::string, Claim>;

// One register per key of `snapshot`, at the key's version (0 without one).
// Keys only in `versions` are left out.
LwwMap export_lww(const StateMap& snapshot, const VersionMap& versions, const std::string& replica);
LwwMap merge_maps(const LwwMap& a, const LwwMap& b);
// Empty for an empty list.
LwwMap merge_many(const std::vector<LwwMap>& maps);
StateMap materialize(const LwwMap& map);

ClaimRegistry merge_claims(const ClaimRegistry& a, const ClaimRegistry& b);
ClaimRegistry merge_claims_many(const std::vector<ClaimRegistry>& registries);
// Each task's claimant.
std::unordered_map<std::string, std::string> claim_owners(const ClaimRegistry& registry);

inline const auto& json_record(std::type_identity<LwwRegister>) {
  using namespace halyn_core::json;
  static const Record<LwwRegister> r("LwwRegister", {
      field("value", &LwwRegister::value),
      field("version", &LwwRegister::version),
      field("replica", &LwwRegister::replica),
  });
  return r;
}

inline const auto& json_record(std::type_identity<Claim>) {
  using namespace halyn_core::json;
  static const Record<Claim> r("Claim", {
      field("claimant", &Claim::claimant),
      field("version", &Claim::version),
      field("replica", &Claim::replica),
  });
  return r;
}

}  // namespace halyn_state::crdt
