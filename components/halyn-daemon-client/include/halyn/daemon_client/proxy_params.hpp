// Request params and reply checks shared by several daemon proxies.
//
// Pure functions of their arguments; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "halyn/core/json.hpp"

#include "halyn/core/error.hpp"

namespace halyn_daemon_client {

enum class ProxyReplyErrc {
  granted_tier_missing,
  imported_missing,
  import_awaits_approval,
};

constexpr std::string_view error_format(ProxyReplyErrc e) {
  switch (e) {
    case ProxyReplyErrc::granted_tier_missing: return "{} response missing 'granted_tier': {}";
    case ProxyReplyErrc::imported_missing: return "skill.import response missing boolean imported: {}";
    case ProxyReplyErrc::import_awaits_approval:
      // Points at the generic call, which hands back the whole review receipt.
      return "skill import awaits original receiver approval; use daemon_call for the complete skill.import "
             "review receipt: {}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(ProxyReplyErrc e) {
  switch (e) {
    case ProxyReplyErrc::import_awaits_approval: return halyn_core::FailureClass::permission_denied;
    case ProxyReplyErrc::granted_tier_missing:
    case ProxyReplyErrc::imported_missing: return halyn_core::FailureClass::internal;
  }
  return halyn_core::FailureClass::internal;
}

using ProxyReplyError = halyn_core::Error<ProxyReplyErrc>;

// Params of the "state.*" proxies: `params` with "tenant_id" set to `tenant`
// (replacing any earlier one) when a non-empty tenant is given.
halyn_core::json::Json state_params(halyn_core::json::Json params, const std::optional<std::string>& tenant);

// {"utility_weight": weight} plus "utility_exploration" when given; a value
// that is not finite is written as null.
halyn_core::json::Json utility_set_params(double utility_weight, std::optional<double> utility_exploration);

// The text member "granted_tier" of a "permission.*_tier" reply.
halyn_core::Result<std::string, ProxyReplyError> granted_tier_from(std::string_view method,
                                                                   const halyn_core::json::Json& reply);

// The boolean "imported" of a "skill.import" reply; a refused import that is
// still pending the original receiver's approval is an error.
halyn_core::Result<bool, ProxyReplyError> decode_skill_import_receipt(const halyn_core::json::Json& reply);

}  // namespace halyn_daemon_client
