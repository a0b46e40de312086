#include "halyn/policy/skill_trust.hpp"

#include <fmt/format.h>

namespace halyn_policy::skill_trust {

namespace {

std::string_view capitalised(TrustTier trust) {
  switch (trust) {
    case TrustTier::untrusted: return "Untrusted";
    case TrustTier::community: return "Community";
    case TrustTier::verified: return "Verified";
    case TrustTier::official: return "Official";
  }
  return "";
}

// More than two failures beyond the successes, without the sum that would
// wrap at the top of the range.
bool degraded(const SkillProvenance& p) { return p.fail_count > 2 && p.fail_count - 2 > p.success_count; }

}  // namespace

TrustTier trust_tier(const SkillProvenance& p) {
  if (p.vulnerabilities > 0 || degraded(p)) return TrustTier::untrusted;
  if (p.signed_) {
    if (p.signer_trusted && p.scanned && p.source == SkillSource::official) return TrustTier::official;
    return p.scanned ? TrustTier::verified : TrustTier::untrusted;
  }
  return p.scanned ? TrustTier::community : TrustTier::untrusted;
}

std::optional<PermissionTier> trust_ceiling(TrustTier trust) {
  switch (trust) {
    case TrustTier::untrusted: return std::nullopt;
    case TrustTier::community: return PermissionTier::read_only;
    case TrustTier::verified: return PermissionTier::sandbox_edit;
    case TrustTier::official: return PermissionTier::full_access;
  }
  return std::nullopt;
}

SkillDeploymentDecision gate_skill_deployment(const SkillProvenance& provenance, PermissionTier requested) {
  using permission::tier_name;
  const TrustTier trust = trust_tier(provenance);
  const auto ceiling = trust_ceiling(trust);
  if (!ceiling) {
    return {trust, std::nullopt, std::nullopt, DeploymentOutcome::deny,
            fmt::format("skill is {}: deployment denied (unsigned/unscanned, vulnerable, or degraded provenance)",
                        capitalised(trust))};
  }
  if (requested <= *ceiling) {
    return {trust, ceiling, requested, DeploymentOutcome::allow,
            fmt::format("skill is {}: granted {} (\u2264 {} ceiling)", capitalised(trust), tier_name(requested),
                        tier_name(*ceiling))};
  }
  return {trust, ceiling, ceiling, DeploymentOutcome::downgrade,
          fmt::format("skill is {}: requested {} exceeds the {} ceiling \u2014 downgraded to {}", capitalised(trust),
                      tier_name(requested), tier_name(*ceiling), tier_name(*ceiling))};
}

}  // namespace halyn_policy::skill_trust
