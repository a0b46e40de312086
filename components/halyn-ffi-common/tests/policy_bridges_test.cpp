#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "halyn/ffi_common/json_io.hpp"
#include "halyn/ffi_common/permgate.hpp"
#include "halyn/ffi_common/skill_trust.hpp"
#include "halyn/testing/scratch_dir.hpp"

#include "bridge_result_text.hpp"

namespace halyn_ffi_common {
namespace {

using halyn_testing::ScratchDir;

constexpr std::string_view kDelete = R"({"id":"a1","type":"tool_call","tool":"deleteFile","parameters":{"path":"/tmp/x"}})";

std::string proposal_of(std::string_view actions) { return fmt::format(R"({{"id":"p","actions":[{}]}})", actions); }

using testing::text_of;

TEST(JsonIo, ReadsWithTheRoleAndWritesCompactly) {
  EXPECT_EQ(from_json<halyn_ir::Action>("request", "x").error().message,
            "invalid request JSON: expected value at line 1 column 1");
  EXPECT_EQ(from_json<halyn_ir::Action>("request", "").error().message,
            "invalid request JSON: EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(from_json<halyn_core::json::Json>("request", "{} x").error().message,
            "invalid request JSON: trailing characters at line 1 column 4");
  EXPECT_TRUE(from_json<halyn_core::json::Json>("request", "{}  ").has_value());
  EXPECT_EQ(*to_json(halyn_core::json::parse(R"({"b":1,"a":[1.0,null]})").value()), R"({"a":[1.0,null],"b":1})");
}

TEST(JsonIo, AnAbsentOptionalArgumentIsNoneAndAnEmptyOneIsRead) {
  using halyn_core::json::Json;
  EXPECT_EQ(from_json_opt<Json>("state", std::nullopt).value(), std::nullopt);
  EXPECT_EQ(from_json_opt<Json>("state", "").error().message,
            "invalid state JSON: EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(from_json_opt<Json>("state", R"({"a":1})").value(), halyn_core::json::parse(R"({"a":1})").value());
  EXPECT_EQ(*projects::to_string(halyn_core::json::parse(R"({"b":{"d":1,"c":2},"a":3})").value()),
            R"({"a":3,"b":{"c":2,"d":1}})");
}

TEST(Permgate, ClassifiesEveryActionOfAProposal) {
  EXPECT_EQ(text_of(permgate::classify(R"({"actions":[]})")), "[]");
  EXPECT_EQ(text_of(permgate::classify(proposal_of(
                std::string(kDelete) + R"(,{"id":"a2","type":"state_read","reversibility":"compensable"},)" +
                R"({"id":"a3","type":"state_write","reversibility":"compensable","compensation":{"type":"action_ref","action_id":"a1"}},)" +
                R"({"id":"a4","type":"tool_call","tool":"t"})"))),
            R"([{"action_id":"a1","missing_compensation":false,"required_tier":"full_access","reversibility":"irreversible","tool":"deleteFile"},)"
            R"({"action_id":"a2","missing_compensation":true,"required_tier":"read_only","reversibility":"reversible","tool":null},)"
            R"({"action_id":"a3","missing_compensation":false,"required_tier":"sandbox_edit","reversibility":"reversible","tool":null},)"
            R"({"action_id":"a4","missing_compensation":false,"required_tier":"sandbox_edit","reversibility":"irreversible","tool":"t"}])");
}

TEST(Permgate, ErrorsAndTheOrderInWhichTheyWin) {
  ScratchDir scratch;
  std::filesystem::create_directory(scratch / "dir");
  const std::string unreadable = (scratch / "dir").string();
  const std::string absent = (scratch / "absent.jsonl").string();
  struct Row {
    std::string name;
    std::string result;
    std::string expected;
  };
  const Row rows[] = {
      {"bad proposal before bad tier", text_of(permgate::evaluate("x", "admin", std::nullopt)),
       "error: invalid proposal JSON: expected value at line 1 column 1"},
      {"bad tier before unreadable ledger", text_of(permgate::evaluate(R"({"actions":[]})", "admin", unreadable)),
       "error: invalid tier 'admin' (expected read_only|sandbox_edit|full_access)"},
      {"unreadable ledger", text_of(permgate::evaluate(R"({"actions":[]})", "read", unreadable)),
       "error: could not open ledger '" + unreadable + "': Is a directory (os error 21)"},
      {"bad action", text_of(permgate::record_decision("[", true, "a", "r", std::nullopt, unreadable)),
       "error: invalid action JSON: EOF while parsing a list at line 1 column 1"},
      {"record into unreadable ledger",
       text_of(permgate::record_decision(kDelete, true, "a", "r", std::nullopt, unreadable)),
       "error: could not open ledger '" + unreadable + "': Is a directory (os error 21)"},
      {"fingerprint tier before ledger",
       text_of(permgate::record_for_fingerprint("f", "admin", true, "a", "r", std::nullopt, absent)),
       "error: invalid tier 'admin' (expected read_only|sandbox_edit|full_access)"},
      {"persist failure",
       text_of(permgate::record_for_fingerprint("f", "full", true, "a", "r", std::nullopt,
                                                (scratch / "missing/ledger.jsonl").string())),
       "error: failed to persist approval decision: No such file or directory (os error 2)"},
      {"bad provenance before bad tier", text_of(skill_trust::gate("nope", "root")),
       "error: invalid provenance JSON: expected ident at line 1 column 2"},
      {"bad requested tier", text_of(skill_trust::gate("{}", "root")),
       "error: invalid requested_tier 'root' (expected read_only|sandbox_edit|full_access)"},
      {"unknown source", text_of(skill_trust::gate(R"({"source":"vendor"})", "read")),
       "error: invalid provenance JSON: unknown variant `vendor`, expected one of `official`, `first_party`, "
       "`community`, `unknown` at line 1 column 18"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.result, row.expected) << row.name;
  EXPECT_FALSE(std::filesystem::exists(absent));
}

TEST(Permgate, EvaluateWithAMissingLedgerCreatesNothing) {
  ScratchDir scratch;
  const std::string absent = (scratch / "absent.jsonl").string();
  const auto proposal = proposal_of(std::string(kDelete) + R"(,{"id":"a2","type":"state_read"})");
  const auto with_path = permgate::evaluate(proposal, "sandbox_edit", absent);
  ASSERT_TRUE(with_path.has_value()) << with_path.error().message;
  EXPECT_EQ(*with_path, *permgate::evaluate(proposal, "sandbox_edit", std::nullopt));
  EXPECT_FALSE(std::filesystem::exists(absent));
  EXPECT_EQ(*with_path,
            R"([{"action_id":"a1","decision":"needs_approval","fingerprint":"tool_call|deleteFile|{\"path\":\"/tmp/x\"}",)"
            R"("granted":"sandbox_edit","reason":"full_access actions require human approval before execution",)"
            R"("required":"full_access","reversibility":"irreversible"},)"
            R"({"action_id":"a2","decision":"allow","fingerprint":"state_read|-|{}","granted":"sandbox_edit",)"
            R"("required":"read_only","reversibility":"reversible"}])");
}

TEST(Permgate, ARecordedApprovalAllowsTheActionOnTheSameLedger) {
  ScratchDir scratch;
  const std::string ledger = (scratch / "ledger.jsonl").string();
  auto recorded = permgate::record_decision(kDelete, true, "alice", "fine", std::nullopt, ledger);
  ASSERT_TRUE(recorded.has_value()) << recorded.error().message;
  EXPECT_TRUE(recorded->starts_with(
      R"({"fingerprint":"tool_call|deleteFile|{\"path\":\"/tmp/x\"}","required_tier":"full_access","decision":"approved","reviewer":"alice","reason":"fine","evidence":null,"decided_at":")"))
      << *recorded;
  auto rows = permgate::evaluate(proposal_of(kDelete), "read_only", ledger);
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(*rows,
            R"([{"action_id":"a1","decision":"allow","fingerprint":"tool_call|deleteFile|{\"path\":\"/tmp/x\"}",)"
            R"("granted":"read_only","required":"full_access","reversibility":"irreversible"}])");

  auto rejected = permgate::record_for_fingerprint("intent:tool:a1:rm", "sandbox", false, "bob", "no", "see log", ledger);
  ASSERT_TRUE(rejected.has_value());
  EXPECT_TRUE(rejected->starts_with(
      R"({"fingerprint":"intent:tool:a1:rm","required_tier":"sandbox_edit","decision":"rejected","reviewer":"bob","reason":"no","evidence":"see log",)"))
      << *rejected;
}

TEST(SkillTrustBridge, WritesTheDecisionInItsDeclaredOrder) {
  EXPECT_EQ(text_of(skill_trust::gate(R"({"scanned":true})", "full")),
            R"({"trust":"community","ceiling":"read_only","granted":"read_only","outcome":"downgrade","reason":"skill is Community: requested full_access exceeds the read_only ceiling — downgraded to read_only"})");
}

}  // namespace
}  // namespace halyn_ffi_common
