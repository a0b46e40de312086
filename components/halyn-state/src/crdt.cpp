#include "halyn/state/crdt.hpp"

namespace halyn_state::crdt {
namespace {

// Whether the register held stays against an incoming one.
bool held_wins(const LwwRegister& held, const LwwRegister& incoming) {
  if (held.version != incoming.version) return held.version > incoming.version;
  return held.replica > incoming.replica;
}

bool held_wins(const Claim& held, const Claim& incoming) {
  if (held.version != incoming.version) return held.version < incoming.version;
  return held.replica < incoming.replica;
}

template <class Map>
void merge_in_place(Map& merged, const Map& incoming_map) {
  for (const auto& [key, incoming] : incoming_map) {
    auto [slot, inserted] = merged.try_emplace(key, incoming);
    if (!inserted && !held_wins(slot->second, incoming)) slot->second = incoming;
  }
}

template <class Map>
Map merge_into_copy(const Map& a, const Map& b) {
  Map merged = a;
  merge_in_place(merged, b);
  return merged;
}

template <class Map>
Map fold(const std::vector<Map>& maps) {
  if (maps.empty()) return {};
  Map merged = maps.front();
  for (auto next = maps.begin() + 1; next != maps.end(); ++next) merge_in_place(merged, *next);
  return merged;
}

}  // namespace

LwwMap export_lww(const StateMap& snapshot, const VersionMap& versions, const std::string& replica) {
  LwwMap exported;
  for (const auto& [key, value] : snapshot) {
    auto version = versions.find(key);
    exported.emplace(key, LwwRegister{value, version == versions.end() ? 0 : version->second, replica});
  }
  return exported;
}

LwwMap merge_maps(const LwwMap& a, const LwwMap& b) { return merge_into_copy(a, b); }

LwwMap merge_many(const std::vector<LwwMap>& maps) { return fold(maps); }

StateMap materialize(const LwwMap& map) {
  StateMap state;
  for (const auto& [key, reg] : map) state.emplace(key, reg.value);
  return state;
}

ClaimRegistry merge_claims(const ClaimRegistry& a, const ClaimRegistry& b) { return merge_into_copy(a, b); }

ClaimRegistry merge_claims_many(const std::vector<ClaimRegistry>& registries) { return fold(registries); }

std::unordered_map<std::string, std::string> claim_owners(const ClaimRegistry& registry) {
  std::unordered_map<std::string, std::string> owners;
  for (const auto& [key, claim] : registry) owners.emplace(key, claim.claimant);
  return owners;
}

}  // namespace halyn_state::crdt
