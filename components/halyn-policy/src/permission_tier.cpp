#include "halyn/policy/permission_tier.hpp"

namespace halyn_policy::permission {

std::string_view tier_name(PermissionTier tier) { return halyn_core::json::enum_text(tier); }

std::optional<PermissionTier> tier_from_str_opt(std::string_view text) {
  if (text == "read_only" || text == "readonly" || text == "read") return PermissionTier::read_only;
  if (text == "sandbox_edit" || text == "sandbox" || text == "edit") return PermissionTier::sandbox_edit;
  if (text == "full_access" || text == "full") return PermissionTier::full_access;
  return std::nullopt;
}

}  // namespace halyn_policy::permission
