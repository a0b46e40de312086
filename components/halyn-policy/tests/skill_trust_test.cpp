#include "halyn/policy/skill_trust.hpp"

#include <gtest/gtest.h>

#include "halyn/core/json_codec.hpp"

namespace halyn_policy::skill_trust {
namespace {

TEST(SkillTrust, GatesEachEdgeCase) {
  struct Row {
    std::string_view provenance;
    PermissionTier requested;
    std::string_view decision;
  };
  const Row rows[] = {
      {"{}", PermissionTier::read_only,
       R"j({"trust":"untrusted","ceiling":null,"granted":null,"outcome":"deny","reason":"skill is Untrusted: deployment denied (unsigned/unscanned, vulnerable, or degraded provenance)"})j"},
      {R"({"scanned":true})", PermissionTier::read_only,
       R"j({"trust":"community","ceiling":"read_only","granted":"read_only","outcome":"allow","reason":"skill is Community: granted read_only (≤ read_only ceiling)"})j"},
      {R"({"scanned":true})", PermissionTier::full_access,
       R"({"trust":"community","ceiling":"read_only","granted":"read_only","outcome":"downgrade","reason":"skill is Community: requested full_access exceeds the read_only ceiling — downgraded to read_only"})"},
      {R"({"signed":true,"scanned":true})", PermissionTier::sandbox_edit,
       R"j({"trust":"verified","ceiling":"sandbox_edit","granted":"sandbox_edit","outcome":"allow","reason":"skill is Verified: granted sandbox_edit (≤ sandbox_edit ceiling)"})j"},
      {R"({"signed":true,"signer_trusted":true,"scanned":true,"source":"official"})", PermissionTier::full_access,
       R"j({"trust":"official","ceiling":"full_access","granted":"full_access","outcome":"allow","reason":"skill is Official: granted full_access (≤ full_access ceiling)"})j"},
      {R"({"signed":true,"signer_trusted":true,"scanned":true,"source":"first_party"})", PermissionTier::full_access,
       R"({"trust":"verified","ceiling":"sandbox_edit","granted":"sandbox_edit","outcome":"downgrade","reason":"skill is Verified: requested full_access exceeds the sandbox_edit ceiling — downgraded to sandbox_edit"})"},
  };
  for (const auto& row : rows) {
    auto provenance = halyn_core::json::read<SkillProvenance>(row.provenance);
    ASSERT_TRUE(provenance.has_value()) << row.provenance;
    EXPECT_EQ(halyn_core::json::write(gate_skill_deployment(*provenance, row.requested)), row.decision)
        << row.provenance;
  }
}

TEST(SkillTrust, TrustTiers) {
  struct Row {
    std::string_view provenance;
    TrustTier trust;
  };
  const Row rows[] = {
      {R"({"signed":true,"signer_trusted":true,"scanned":true,"source":"official","vulnerabilities":1})",
       TrustTier::untrusted},
      {R"({"scanned":true,"success_count":0,"fail_count":2})", TrustTier::community},
      {R"({"scanned":true,"success_count":0,"fail_count":3})", TrustTier::untrusted},
      {R"({"signed":true})", TrustTier::untrusted},
      {R"({"signer_trusted":true,"source":"official"})", TrustTier::untrusted},
      // The sum success_count + 2 would wrap to 1 and call this degraded.
      {R"({"scanned":true,"success_count":18446744073709551615,"fail_count":5})", TrustTier::community},
  };
  for (const auto& row : rows) {
    auto provenance = halyn_core::json::read<SkillProvenance>(row.provenance);
    ASSERT_TRUE(provenance.has_value()) << row.provenance;
    EXPECT_EQ(trust_tier(*provenance), row.trust) << row.provenance;
  }
}

TEST(SkillTrust, ProvenanceRefusesNullDuplicatesAndUnknownSources) {
  for (std::string_view text : {R"({"signed":null})", R"({"scanned":true,"scanned":true})", R"({"source":"vendor"})",
                                R"({"vulnerabilities":-1})"}) {
    EXPECT_FALSE(halyn_core::json::read<SkillProvenance>(text).has_value()) << text;
  }
  EXPECT_TRUE(halyn_core::json::read<SkillProvenance>(R"({"other":1})").has_value());
}

}  // namespace
}  // namespace halyn_policy::skill_trust
