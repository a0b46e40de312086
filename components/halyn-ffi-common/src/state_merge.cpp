#include "halyn/ffi_common/state_merge.hpp"

#include <vector>

#include "halyn/state/crdt.hpp"

namespace halyn_ffi_common::crdt {

namespace state_crdt = halyn_state::crdt;
using halyn_core::json::Json;
using halyn_core::json::to_value;

halyn_core::Result<std::string, JsonIoError> merge(std::string_view replicas_json) {
  HALYN_ASSIGN_OR_RETURN(const auto replicas, from_json<std::vector<state_crdt::LwwMap>>("replicas", replicas_json));
  const auto registers = state_crdt::merge_many(replicas);
  Json result = Json::object();
  result["registers"] = to_value(registers);
  result["state"] = to_value(state_crdt::materialize(registers));
  return to_json(result);
}

halyn_core::Result<std::string, JsonIoError> merge_claims(std::string_view registries_json) {
  HALYN_ASSIGN_OR_RETURN(const auto registries,
                         from_json<std::vector<state_crdt::ClaimRegistry>>("registries", registries_json));
  const auto registry = state_crdt::merge_claims_many(registries);
  Json result = Json::object();
  result["registry"] = to_value(registry);
  result["owners"] = to_value(state_crdt::claim_owners(registry));
  return to_json(result);
}

halyn_core::Result<std::string, JsonIoError> export_registers(std::string_view snapshot_json,
                                                              std::string_view versions_json,
                                                              const std::string& replica) {
  HALYN_ASSIGN_OR_RETURN(const auto snapshot, from_json<halyn_state::StateMap>("snapshot", snapshot_json));
  HALYN_ASSIGN_OR_RETURN(const auto versions, from_json<halyn_state::VersionMap>("versions", versions_json));
  return to_json(state_crdt::export_lww(snapshot, versions, replica));
}

}  // namespace halyn_ffi_common::crdt
