#include "halyn/ffi_common/skill_trust.hpp"

#include "halyn/policy/skill_trust.hpp"

namespace halyn_ffi_common::skill_trust {

PolicyBridgeResult<std::string> gate(std::string_view provenance_json, std::string_view requested_tier) {
  HALYN_ASSIGN_OR_RETURN(const auto provenance,
                         from_json<halyn_policy::skill_trust::SkillProvenance>("provenance", provenance_json));
  const auto requested = halyn_policy::permission::tier_from_str_opt(requested_tier);
  if (!requested) return halyn_core::fail(PolicyBridgeErrc::invalid_requested_tier, requested_tier);
  return to_json(halyn_policy::skill_trust::gate_skill_deployment(provenance, *requested));
}

}  // namespace halyn_ffi_common::skill_trust
