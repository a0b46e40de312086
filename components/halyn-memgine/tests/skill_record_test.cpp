#include "halyn/memgine/graph/skill_record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "graph_fixtures.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/siphash.hpp"

namespace skill_record_test {

using namespace graph_fixtures;
using halyn_memgine::graph::normalize;
using halyn_memgine::graph::skill_fingerprint;
using halyn_memgine::graph::SkillMeta;
using halyn_memgine::graph::SkillStatus;
using halyn_policy::permission::PermissionTier;

constexpr std::string_view kMinimal = R"({"name":"n","code":"c","platform":"p","description":"d","trigger":{}})";

MemNode skill_node(std::string content, MemKind kind = MemKind::skill) {
  return node("n", kind, 2, std::move(content));
}

std::optional<SkillMeta> decode(std::string content, MemKind kind = MemKind::skill) {
  return SkillMeta::from_node(skill_node(std::move(content), kind));
}

// The minimal record with `members` (a JSON fragment, with its leading
// comma) added before the closing brace.
std::string minimal_with(std::string_view members) {
  std::string text(kMinimal);
  text.insert(text.size() - 1, members);
  return text;
}

TEST(SkillRecord, TheSmallestRecordReadsWithEveryDefaultAndWritesThemAll) {
  const std::optional<SkillMeta> meta = decode(std::string(kMinimal));
  ASSERT_TRUE(meta);
  EXPECT_FALSE(meta->scope.domain);
  EXPECT_EQ(meta->version, 1u);
  EXPECT_EQ(meta->status, SkillStatus::active);
  EXPECT_FALSE(meta->tenant_id);
  EXPECT_FALSE(meta->incumbent);
  EXPECT_FALSE(meta->deployment_tier);
  EXPECT_TRUE(meta->revision_history.empty());
  EXPECT_EQ(meta->encode(),
            R"({"name":"n","code":"c","platform":"p","description":"d",)"
            R"("trigger":{"persona":"","url_pattern":"","task_keywords":[]},"scope":"global","when_to_apply":"",)"
            R"("stats":{"success_count":0,"fail_count":0,"degraded":false,"broken_for_repair":false},)"
            R"("version":1,"tenant_id":null,"status":"active"})");
}

TEST(SkillRecord, EveryMemberWritesInTableOrderAndReadsBack) {
  const std::string full =
      R"({"name":"deploy","code":"run it","platform":"distilled","description":"ships","trigger":)"
      R"({"persona":"ops","url_pattern":"*/deploy","task_keywords":["ship","release"],)"
      R"("structured":{"kind":"cli","signature":[null,{"a":-1,"b":"x"}]}},"scope":{"domain":"infra"},)"
      R"("when_to_apply":"on release","stats":{"success_count":3,"fail_count":1,"degraded":true,)"
      R"("broken_for_repair":false,"completion_rate":0.75,"complaint_count":2,)"
      R"("last_used_at":"2024-05-01T10:00:00Z"},"version":4,"tenant_id":"t1","status":"provisional",)"
      R"("incumbent":"deploy","deployment_tier":"sandbox_edit","revision_history":[{"version":4,)"
      R"("predecessor_version":3,"diagnosis":"slow","evidence":"p50","outcome":"rewrote","rejected":)"
      R"([{"reason":"failed promotion gate","description":"older"}],"at":"2024-05-01T10:00:00.500Z"},)"
      R"({"version":1,"diagnosis":"","evidence":"","outcome":"","at":"2024-01-01T00:00:00Z"}]})";
  const std::optional<SkillMeta> meta = decode(full);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->encode(), full);
  EXPECT_EQ(meta->deployment_tier, PermissionTier::sandbox_edit);
  EXPECT_EQ(meta->scope.domain, "infra");
}

TEST(SkillRecord, MembersReadAsTheirTablesSay) {
  struct Case {
    std::string members;
    std::string written;  // a fragment the encoded record must hold
  };
  const Case cases[] = {
      {R"(,"version":0)", R"("version":0,)"},
      {R"(,"tenant_id":null)", R"("tenant_id":null,)"},
      {R"(,"scope":{"global":null})", R"("scope":"global",)"},
      {R"(,"scope":{"domain":"web"})", R"("scope":{"domain":"web"},)"},
      {R"(,"status":{"provisional":null})", R"("status":"provisional")"},
      {R"(,"deployment_tier":"full_access")", R"("deployment_tier":"full_access")"},
      {R"(,"deployment_tier":null,"incumbent":null)", R"("status":"active"})"},
      {R"(,"revision_history":[])", R"("status":"active"})"},
      // Unknown members are skipped, even twice, and not written back.
      {R"(,"extra":{"deep":[1]},"extra":2)", R"("status":"active"})"},
      {R"(,"trigger":{"structured":{"kind":"k","signature":{"b":1,"a":1.50}}})",
       R"("structured":{"kind":"k","signature":{"a":1.5,"b":1}}})"},
      {R"(,"trigger":{"structured":{"kind":"k","signature":{"b":1,"a":1.50,"b":2}}})",
       R"("structured":{"kind":"k","signature":{"a":1.5,"b":2}}})"},
      {R"(,"trigger":{"structured":{"kind":"k","signature":null}})",
       R"("structured":{"kind":"k","signature":null}})"},
      {R"(,"trigger":{"structured":{"kind":"k","signature":[18446744073709551615,-9223372036854775808,1e2]}})",
       R"("signature":[18446744073709551615,-9223372036854775808,100.0]})"},
      {R"(,"stats":{"success_count":1,"fail_count":2,"degraded":false,"broken_for_repair":true,)"
       R"("last_used_at":"2024-05-01T10:00:00+02:00","completion_rate":null})",
       R"("broken_for_repair":true,"last_used_at":"2024-05-01T08:00:00Z"})"},
      {R"(,"stats":{"success_count":0,"fail_count":0,"degraded":false,"broken_for_repair":false,)"
       R"("last_used_at":"2024-05-01T08:00:00.120Z"})",
       R"("last_used_at":"2024-05-01T08:00:00.120Z"})"},
  };
  for (const Case& c : cases) {
    // Later members of the same name replace the minimal record's: the
    // minimal record's trigger and scope are given once, by the case.
    std::string text = minimal_with(c.members);
    if (c.members.find(R"("trigger")") != std::string::npos) {
      text.erase(text.find(R"(,"trigger":{})"), std::string_view(R"(,"trigger":{})").size());
    }
    const std::optional<SkillMeta> meta = decode(text);
    ASSERT_TRUE(meta) << text;
    const std::string written = meta->encode();
    EXPECT_NE(written.find(c.written), std::string::npos) << written;
    EXPECT_EQ(decode(written)->encode(), written);
  }
}

TEST(SkillRecord, ANonFiniteCompletionRateIsWrittenNullAndReadsAbsent) {
  SkillMeta meta = *decode(std::string(kMinimal));
  meta.stats.completion_rate = std::numeric_limits<double>::quiet_NaN();
  const std::string written = meta.encode();
  EXPECT_NE(written.find(R"("completion_rate":null)"), std::string::npos) << written;
  EXPECT_FALSE(decode(written)->stats.completion_rate);
}

TEST(SkillRecord, UnreadableContentGivesNothing) {
  const std::string no_trigger = R"({"name":"n","code":"c","platform":"p","description":"d"})";
  const std::string cases[] = {
      no_trigger,
      minimal_with(R"(,"stats":{})"),
      minimal_with(R"(,"when_to_apply":null)"),
      minimal_with(R"(,"revision_history":null)"),
      minimal_with(R"(,"name":"again")"),
      minimal_with(R"(,"scope":"domain")"),
      minimal_with(R"(,"scope":"everywhere")"),
      minimal_with(R"(,"scope":{"domain":"a","global":null})"),
      minimal_with(R"(,"scope":{"region":"a"})"),
      minimal_with(R"(,"scope":{})"),
      minimal_with(R"(,"status":"retired")"),
      minimal_with(R"(,"deployment_tier":"root")"),
      minimal_with(R"(,"version":-1)"),
      minimal_with(R"(,"version":1.5)"),
      minimal_with(R"(,"version":18446744073709551616)"),
      minimal_with(R"(,"trigger":{"structured":{"kind":"k"}})"),
      minimal_with(R"(,"stats":{"success_count":0,"fail_count":0,"degraded":false,"broken_for_repair":false,)"
                   R"("last_used_at":"yesterday"})"),
      std::string(kMinimal) + R"( {"name":"second"})",
      std::string(kMinimal) + "x",
      "",
      "not json",
      R"(["n","c"])",
  };
  for (const std::string& content : cases) EXPECT_FALSE(decode(content)) << content;
}

TEST(SkillRecord, OnlySkillNodesAreRead) {
  const std::string content = "  \n" + std::string(kMinimal) + "\t ";
  const std::pair<MemKind, bool> cases[] = {{MemKind::skill, true},
                                            {MemKind::retired_skill, true},
                                            {MemKind::fact, false},
                                            {MemKind::superseded, false}};
  for (const auto& [kind, readable] : cases) EXPECT_EQ(decode(content, kind).has_value(), readable) << int(kind);
}

TEST(SkillRecord, TheListFormReadsAsTheCodecReadsRecords) {
  const auto meta = decode(R"(["n","c","p","d",{}])");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->encode().substr(0, 22), R"({"name":"n","code":"c")");
}

TEST(SkillRecord, ASignatureNestedToTheReadersLimitReadsAndOnePastItDoesNot) {
  // The record, its trigger and the structured trigger are three levels;
  // the reader takes containers nested fewer than `kMaxDepth` deep.
  const auto nested = [](int depth) {
    const auto arrays = static_cast<std::size_t>(depth - 3);
    const std::string_view empty_trigger = R"("trigger":{})";
    std::string text(kMinimal);
    text.replace(text.find(empty_trigger), empty_trigger.size(),
                 R"("trigger":{"structured":{"kind":"k","signature":)" + std::string(arrays, '[') +
                     std::string(arrays, ']') + "}}");
    return text;
  };
  constexpr int kLimit = halyn_core::json::TextReader::kMaxDepth;
  EXPECT_TRUE(decode(nested(kLimit - 1)));
  EXPECT_FALSE(decode(nested(kLimit)));
  EXPECT_FALSE(decode(std::string(100000, '[') + std::string(100000, ']')));
}

TEST(SkillFingerprint, IgnoresCaseAndSpacingButNotWhereWordsSit) {
  constexpr std::uint64_t kAbc = 2006933023014181475u;
  EXPECT_EQ(skill_fingerprint("abc", "", ""), kAbc);
  EXPECT_EQ(halyn_core::siphash13("abc\xFF\xFF\xFF"), kAbc);
  EXPECT_EQ(skill_fingerprint("  ABC ", "", ""), kAbc);
  EXPECT_EQ(skill_fingerprint("n", "Do  The\tThing", "X =  1"), skill_fingerprint("n", "do the thing", "x = 1"));
  EXPECT_NE(skill_fingerprint("a b", "", ""), skill_fingerprint("a", "b", ""));
  EXPECT_NE(skill_fingerprint("a", "", "b"), skill_fingerprint("a", "b", ""));
}

TEST(Normalize, LowerCasesAndCollapsesWhiteSpace) {
  const std::pair<std::string, std::string> cases[] = {
      {"  \u039f\u0394\u039f\u03a3  ", "\u03bf\u03b4\u03bf\u03c2"},
      {"A \u3000\t b\n", "a b"},
      {" \u00a0 ", ""},
      {"", ""},
      {"\u0130", "i\u0307"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(normalize(text), expected) << text;
}

}  // namespace skill_record_test
