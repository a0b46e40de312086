#include "halyn/policy/risk_classifier.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "action_fixture.hpp"
#include "halyn/policy/haystack.hpp"
#include "halyn/policy/keyword_tables.hpp"

namespace halyn_policy::permission {
namespace {

using testing::action_of;

TEST(PermissionTier, ReadsItsNamesAndTheNullObjectFormAndNamesAllThreeOnAnUnknownText) {
  EXPECT_EQ(halyn_core::json::read<PermissionTier>(R"("sandbox_edit")").value(), PermissionTier::sandbox_edit);
  EXPECT_EQ(halyn_core::json::read<PermissionTier>(R"({"full_access":null})").value(), PermissionTier::full_access);
  EXPECT_EQ(halyn_core::json::read<PermissionTier>(R"("admin")").error().message,
            "unknown variant `admin`, expected one of `read_only`, `sandbox_edit`, `full_access` at line 1 column 7");
  EXPECT_EQ(halyn_core::json::write(PermissionTier::read_only), R"("read_only")");
  EXPECT_LT(PermissionTier::read_only, PermissionTier::sandbox_edit);
  EXPECT_LT(PermissionTier::sandbox_edit, PermissionTier::full_access);
}

TEST(PermissionTier, FromStrOptMatchesWholeTextsOnly) {
  struct Row {
    std::string_view text;
    std::optional<PermissionTier> tier;
  };
  const Row rows[] = {
      {"read_only", PermissionTier::read_only},   {"readonly", PermissionTier::read_only},
      {"read", PermissionTier::read_only},        {"sandbox_edit", PermissionTier::sandbox_edit},
      {"sandbox", PermissionTier::sandbox_edit},  {"edit", PermissionTier::sandbox_edit},
      {"full_access", PermissionTier::full_access}, {"full", PermissionTier::full_access},
      {"Read_Only", std::nullopt},                {"full-access", std::nullopt},
      {"Full", std::nullopt},                     {" read", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(tier_from_str_opt(row.text), row.tier) << row.text;
}

TEST(KeywordTables, HoldTheirFixedNumberOfEntries) {
  EXPECT_EQ(kFullAccessToolSegments.size(), 40u);
  EXPECT_EQ(kFullAccessCommandMarkers.size(), 65u);
  EXPECT_EQ(kCredentialPathMarkers.size(), 25u);
  EXPECT_EQ(kFullAccessTextMarkers.size(), 34u);
  EXPECT_EQ(kCredentialKeyNames.size(), 15u);
  EXPECT_EQ(kCredentialKeySegments.size(), 7u);
  EXPECT_EQ(kCommandKeys.size(), 6u);
  EXPECT_EQ(kArgumentKeys.size(), 5u);
  EXPECT_EQ(kPathParameterKeys.size(), 23u);
  EXPECT_EQ(kFullAccessTextMarkers.back(), "-----begin");
  EXPECT_EQ(kCredentialPathMarkers[8], ".aws\\credentials");
}

TEST(RiskClassifier, ClassifiesEachEdgeCase) {
  struct Row {
    std::string_view action;
    PermissionTier tier;
  };
  const Row rows[] = {
      {R"({"type":"state_read","tool":"rm"})", PermissionTier::read_only},
      {R"({"type":"assertion"})", PermissionTier::read_only},
      {R"({"type":"state_write","parameters":{"key":"k","value":"rm -rf /","password":"x"}})",
       PermissionTier::sandbox_edit},
      {R"({"type":"tool_call"})", PermissionTier::sandbox_edit},
      {R"({"type":"tool_call","tool":"readFile","parameters":{"path":"notes.txt"}})", PermissionTier::sandbox_edit},
      {R"({"type":"tool_call","tool":"deleteFile"})", PermissionTier::full_access},
      {R"({"type":"tool_call","tool":"fs.rm"})", PermissionTier::full_access},
      {R"({"type":"tool_call","tool":"fileDeleter"})", PermissionTier::sandbox_edit},
      {R"({"type":"tool_call","tool":"shell","parameters":{"command":"ls -la"}})", PermissionTier::sandbox_edit},
      {R"({"type":"tool_call","tool":"shell","parameters":{"cmd":["rm","-rf","/tmp/x"]}})",
       PermissionTier::full_access},
      {R"({"type":"tool_call","tool":"shell","parameters":{"command":"git status"}})", PermissionTier::sandbox_edit},
      {R"({"type":"tool_call","tool":"shell","parameters":{"command":"terraform plan"}})",
       PermissionTier::full_access},
      {R"({"type":"tool_call","tool":"call","parameters":{"headers":{"Authorization":"x"}}})",
       PermissionTier::full_access},
      {R"({"type":"tool_call","tool":"call","parameters":{"api_key":"x"}})", PermissionTier::full_access},
      {R"({"type":"tool_call","tool":"call","parameters":{"my_api_key_id":"x"}})", PermissionTier::sandbox_edit},
      {R"({"type":"tool_call","tool":"call","parameters":{"DB_PASSWORD":"x"}})", PermissionTier::full_access},
      {R"({"type":"tool_call","tool":"call","parameters":{"note":"x","items":[{"clientSecret":"y"}]}})",
       PermissionTier::full_access},
      {R"({"type":"tool_call","tool":"open","parameters":{"path":"/home/a/.ssh/config"}})",
       PermissionTier::full_access},
      {R"({"type":"tool_call","tool":"open","parameters":{"note":"see /home/a/.ssh"}})", PermissionTier::sandbox_edit},
      {R"({"type":"tool_call","tool":"open","parameters":{"file":"/srv/app/.env.local"}})",
       PermissionTier::full_access},
      {R"({"type":"tool_call","tool":"db","parameters":{"query":"DROP TABLE users"}})", PermissionTier::full_access},
  };
  const RiskClassifier classifier;
  for (const auto& row : rows) {
    const auto action = action_of(row.action);
    EXPECT_EQ(classifier.classify_with_haystack(action), row.tier) << row.action;
    EXPECT_EQ(classifier.classify_with_haystack(action, action_haystack(action)), row.tier) << row.action;
  }
}

TEST(RiskClassifier, RulesOnlyRaise) {
  RiskClassifier classifier;
  classifier.add_rule({"never lowers", [](const halyn_ir::Action&) { return true; }, PermissionTier::read_only});
  EXPECT_EQ(classifier.classify_with_haystack(action_of(R"({"type":"state_write"})")), PermissionTier::sandbox_edit);
  classifier.add_rule({"reads of k", [](const halyn_ir::Action& a) { return a.type == halyn_ir::ActionType::state_read; },
                       PermissionTier::full_access});
  EXPECT_EQ(classifier.classify_with_haystack(action_of(R"({"type":"state_read"})")), PermissionTier::full_access);
  EXPECT_EQ(classifier.classify_with_haystack(action_of(R"({"type":"state_write"})")), PermissionTier::sandbox_edit);
}

TEST(NameSegments, SplitsAtSeparatorsAndCamelCaseBoundaries) {
  struct Row {
    std::string_view name;
    std::vector<std::string> segments;
  };
  const Row rows[] = {
      {"deleteFile", {"delete", "file"}},
      {"fs.rm", {"fs", "rm"}},
      {"XMLParser", {"xmlparser"}},
      {"item2Name", {"item2", "name"}},
      {"git_push", {"git", "push"}},
      {"straßeÜber2Öl", {"straße", "über2", "öl"}},
      {"İd", {"i\u0307d"}},
      {"--", {}},
  };
  for (const auto& row : rows) EXPECT_EQ(name_segments(row.name), row.segments) << row.name;
}

TEST(CredentialKeys, NormalisedNamesAndSegments) {
  struct Row {
    std::string_view key;
    bool credential;
  };
  const Row rows[] = {
      {"X-Api_Key", false}, {"api_key", true}, {"my_api_key_id", false}, {"DB_PASSWORD", true}, {"clientSecret", true},
      {"token", true},     {"tokens", false},        {"note", false},       {"Pass-Phrase", false},
  };
  for (const auto& row : rows) EXPECT_EQ(key_is_credential(row.key), row.credential) << row.key;
  auto nested = halyn_core::json::parse(R"({"outer":[{"inner":{"clientSecret":"y"}}]})").value();
  EXPECT_TRUE(hits_credential_param_key(nested));
  EXPECT_FALSE(hits_credential_param_key(halyn_core::json::parse(R"({"note":"password"})").value()));
}

TEST(Haystack, CollectsValuesInKeyOrderWithTheCommandFirst) {
  const auto action = action_of(
      R"({"type":"tool_call","tool":"Run","parameters":{"b":[1,2.5,null,true],"cmd":["Rm","-rf"],"a":{"y":"Y","x":"X"}}})");
  EXPECT_EQ(command_line(action), "rm -rf ");
  EXPECT_EQ(action_haystack(action), "run\nrm -rf \nx y \n1 2.5 null true \n");
  EXPECT_EQ(command_line(action_of(R"({"type":"tool_call","parameters":{"note":"x"}})")), std::nullopt);
}

TEST(Haystack, PathParametersAtAnyDepth) {
  EXPECT_EQ(path_parameter_haystack(action_of(R"({"type":"tool_call","parameters":{"path":"/Users/a/.SSH/id_rsa"}})")),
            "/users/a/.ssh/id_rsa ");
  EXPECT_EQ(path_parameter_haystack(action_of(
                R"({"type":"tool_call","parameters":{"options":{"output_path":"out.txt","mode":"x"},"Dir":["a",{"k":"b"}]}})")),
            "a b out.txt ");
}

TEST(ActionFingerprint, Goldens) {
  EXPECT_EQ(action_fingerprint(action_of(R"({"type":"state_write"})")), "state_write|-|{}");
  EXPECT_EQ(action_fingerprint(action_of(R"({"type":"tool_call","tool":"write_file","parameters":{"b":1,"a":{"z":1,"y":2}}})")),
            R"(tool_call|write_file|{"a":{"y":2,"z":1},"b":1})");
  EXPECT_EQ(action_fingerprint(action_of(R"({"type":"tool_call","tool":"t","parameters":{"n":5}})")),
            R"(tool_call|t|{"n":5})");
  EXPECT_EQ(action_fingerprint(action_of(R"({"type":"tool_call","tool":"t","parameters":{"n":5.0}})")),
            R"(tool_call|t|{"n":5.0})");
  EXPECT_EQ(action_fingerprint(action_of(R"({"type":"tool_call","tool":"t","parameters":{"s":"a\u0001\n\"é"}})")),
            "tool_call|t|{\"s\":\"a\\u0001\\n\\\"\xC3\xA9\"}");
}

}  // namespace
}  // namespace halyn_policy::permission
