// How far a skill (a packaged capability an agent can deploy) may be
// trusted, from the facts of its provenance, and the permission tier it may
// be deployed with.
//
// Provenance gives a trust tier; the trust tier a ceiling; a requested tier
// within the ceiling is granted, one above it is lowered to the ceiling, and
// an untrusted skill (vulnerable, failing more than it succeeds by over two
// runs, or neither signed-and-scanned nor at least scanned) is refused. Pure;
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "halyn/core/record.hpp"
#include "halyn/policy/permission_tier.hpp"

namespace halyn_policy::skill_trust {

using permission::PermissionTier;

enum class SkillSource { official, first_party, community, unknown };

inline const auto& json_enum(std::type_identity<SkillSource>) {
  static const halyn_core::json::Enumeration<SkillSource> e({{SkillSource::official, "official"},
                                                              {SkillSource::first_party, "first_party"},
                                                              {SkillSource::community, "community"},
                                                              {SkillSource::unknown, "unknown"}});
  return e;
}

// Every key is optional with the default below; a present key must have its
// type (null is refused); a key given twice is refused.
struct SkillProvenance {
  bool signed_ = false;
  bool signer_trusted = false;
  bool scanned = false;
  std::uint64_t vulnerabilities = 0;
  SkillSource source = SkillSource::unknown;
  std::uint64_t success_count = 0;
  std::uint64_t fail_count = 0;
};

inline const auto& json_record(std::type_identity<SkillProvenance>) {
  using namespace halyn_core::json;
  static const Record<SkillProvenance> r("SkillProvenance", {
      field("signed", &SkillProvenance::signed_).or_default(),
      field("signer_trusted", &SkillProvenance::signer_trusted).or_default(),
      field("scanned", &SkillProvenance::scanned).or_default(),
      field("vulnerabilities", &SkillProvenance::vulnerabilities).or_default(),
      field("source", &SkillProvenance::source).or_default(),
      field("success_count", &SkillProvenance::success_count).or_default(),
      field("fail_count", &SkillProvenance::fail_count).or_default(),
  });
  return r;
}

// In order of rank.
enum class TrustTier { untrusted, community, verified, official };

inline const auto& json_enum(std::type_identity<TrustTier>) {
  static const halyn_core::json::Enumeration<TrustTier> e({{TrustTier::untrusted, "untrusted"},
                                                            {TrustTier::community, "community"},
                                                            {TrustTier::verified, "verified"},
                                                            {TrustTier::official, "official"}});
  return e;
}

enum class DeploymentOutcome { allow, downgrade, deny };

inline const auto& json_enum(std::type_identity<DeploymentOutcome>) {
  static const halyn_core::json::Enumeration<DeploymentOutcome> e({{DeploymentOutcome::allow, "allow"},
                                                                    {DeploymentOutcome::downgrade, "downgrade"},
                                                                    {DeploymentOutcome::deny, "deny"}});
  return e;
}

struct SkillDeploymentDecision {
  TrustTier trust = TrustTier::untrusted;
  // Both null when the skill is refused.
  std::optional<PermissionTier> ceiling;
  std::optional<PermissionTier> granted;
  DeploymentOutcome outcome = DeploymentOutcome::deny;
  std::string reason;
};

inline const auto& json_record(std::type_identity<SkillDeploymentDecision>) {
  using namespace halyn_core::json;
  static const Record<SkillDeploymentDecision> r("SkillDeploymentDecision", {
      field("trust", &SkillDeploymentDecision::trust),
      field("ceiling", &SkillDeploymentDecision::ceiling).null_when_none(),
      field("granted", &SkillDeploymentDecision::granted).null_when_none(),
      field("outcome", &SkillDeploymentDecision::outcome),
      field("reason", &SkillDeploymentDecision::reason),
  });
  return r;
}

TrustTier trust_tier(const SkillProvenance& provenance);

// The highest tier a trust tier allows; none for untrusted.
std::optional<PermissionTier> trust_ceiling(TrustTier trust);

SkillDeploymentDecision gate_skill_deployment(const SkillProvenance& provenance, PermissionTier requested);

}  // namespace halyn_policy::skill_trust
