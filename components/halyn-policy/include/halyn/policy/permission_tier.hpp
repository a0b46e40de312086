// The permission tiers an action may need and a caller may be granted.
//
// Tiers are ordered read_only < sandbox_edit < full_access and compare with
// the built-in operators. In JSON a tier is its name ("read_only", ...), also
// read from the one-key form {"read_only": null}.
#pragma once

#include <optional>
#include <string_view>

#include "halyn/core/record.hpp"

namespace halyn_policy::permission {

enum class PermissionTier { read_only, sandbox_edit, full_access };

inline const auto& json_enum(std::type_identity<PermissionTier>) {
  static const halyn_core::json::Enumeration<PermissionTier> e({{PermissionTier::read_only, "read_only"},
                                                                 {PermissionTier::sandbox_edit, "sandbox_edit"},
                                                                 {PermissionTier::full_access, "full_access"}});
  return e;
}

// The tier's JSON name.
std::string_view tier_name(PermissionTier tier);

// The tier named by the whole of `text`, case-sensitive and untrimmed: the
// JSON names and the short forms "readonly", "read", "sandbox", "edit" and
// "full"; nothing for any other text.
std::optional<PermissionTier> tier_from_str_opt(std::string_view text);

}  // namespace halyn_policy::permission
