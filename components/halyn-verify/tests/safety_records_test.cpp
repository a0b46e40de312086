// The JSON forms of the information-flow and intent-drift records.
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "halyn/verify/infoflow.hpp"
#include "halyn/verify/intent.hpp"
#include "proposal_fixture.hpp"

namespace halyn_verify {
namespace {

using halyn_verify::testing::read_error;
using halyn_verify::testing::read_ok;
using ::testing::HasSubstr;
namespace json = halyn_core::json;

// Reads `input` as T and writes it back.
template <class T>
std::string normalised(std::string_view input) {
  return json::write(read_ok<T>(input));
}

struct RoundTrip {
  const char* record;
  std::function<std::string(std::string_view)> normalise;
  const char* input;
  const char* written;
};

TEST(SafetyRecords, ReadAndWriteBack) {
  using namespace infoflow;
  using namespace intent;
  const std::vector<RoundTrip> cases = {
      {"ToolLabels", normalised<ToolLabels>, "{}",
       R"({"confidentiality":"public","trust":"trusted","sink":false,"declassifier":false})"},
      {"ToolLabels", normalised<ToolLabels>,
       R"({"declassifier":true,"capability":"pay","confidentiality":"secret","trust":"untrusted","sink":true,"x":1})",
       R"({"capability":"pay","confidentiality":"secret","trust":"untrusted","sink":true,"declassifier":true})"},
      {"ToolLabels", normalised<ToolLabels>, R"([null,"internal"])",
       R"({"confidentiality":"internal","trust":"trusted","sink":false,"declassifier":false})"},
      {"FlowPolicy", normalised<FlowPolicy>, "{}", R"({"min_confidential":"internal","forbidden_sequences":[]})"},
      {"FlowPolicy", normalised<FlowPolicy>, R"(["public",[["read","send"],["a","b"]]])",
       R"({"min_confidential":"public","forbidden_sequences":[["read","send"],["a","b"]]})"},
      {"FlowViolation", normalised<FlowViolation>,
       R"({"mitigation":"m","explanation":"e","actions":["a"],"kind":"sensitive_to_sink"})",
       R"({"kind":"sensitive_to_sink","actions":["a"],"explanation":"e","mitigation":"m"})"},
      {"FlowViolation", normalised<FlowViolation>, R"(["sensitive_to_sink",["a"],"k","e","m"])",
       R"({"kind":"sensitive_to_sink","actions":["a"],"key":"k","explanation":"e","mitigation":"m"})"},
      {"FlowReport", normalised<FlowReport>, R"([false,[["forbidden_sequence",["a","b"],null,"e","m"]]])",
       R"({"safe":false,"violations":[{"kind":"forbidden_sequence","actions":["a","b"],"explanation":"e","mitigation":"m"}]})"},
      {"FlowGatePolicy", normalised<FlowGatePolicy>, "{}",
       R"({"on_sensitive_to_sink":"block","on_forbidden_sequence":"require_approval"})"},
      {"FlowGatePolicy", normalised<FlowGatePolicy>, R"(["allow"])",
       R"({"on_sensitive_to_sink":"allow","on_forbidden_sequence":"require_approval"})"},
      {"FlowGateDecision", normalised<FlowGateDecision>, R"(["allow",[],[],"r"])",
       R"({"action":"allow","blocked":[],"needs_approval":[],"reason":"r"})"},
      {"IntentSpec", normalised<IntentSpec>, "{}",
       R"({"allowed_tools":[],"allowed_resources":[],"forbidden_capabilities":[]})"},
      {"IntentSpec", normalised<IntentSpec>, R"([["t"],["account"]])",
       R"({"allowed_tools":["t"],"allowed_resources":["account"],"forbidden_capabilities":[]})"},
      {"IntentAction", normalised<IntentAction>, R"({"id":"a","other":true})",
       R"({"id":"a","targets":[],"capabilities":[],"depends_on":[],"untrusted":false})"},
      {"IntentAction", normalised<IntentAction>, R"(["a","web",["k"],["pay"],["b"],true])",
       R"({"id":"a","tool":"web","targets":["k"],"capabilities":["pay"],"depends_on":["b"],"untrusted":true})"},
      {"IntentViolation", normalised<IntentViolation>, R"(["a","forbidden_capability","pay",false,"e"])",
       R"({"action":"a","kind":"forbidden_capability","detail":"pay","tool_influenced":false,"explanation":"e"})"},
      {"IntentReport", normalised<IntentReport>, R"({"violations":[],"commit_blocked":["a"],"safe":false})",
       R"({"safe":false,"commit_blocked":["a"],"violations":[]})"},
      {"IntentGatePolicy", normalised<IntentGatePolicy>, "{}", R"({"on_untainted_drift":"require_approval"})"},
      {"IntentGatePolicy", normalised<IntentGatePolicy>, R"({"on_untainted_drift":"allow"})",
       R"({"on_untainted_drift":"allow"})"},
      {"IntentGateDecision", normalised<IntentGateDecision>,
       R"(["block",[["a","tool_out_of_intent","t",true,"e"]],[],"r"])",
       R"({"action":"block","blocked":[{"action":"a","kind":"tool_out_of_intent","detail":"t","tool_influenced":true,"explanation":"e"}],"needs_approval":[],"reason":"r"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.normalise(c.input), c.written) << c.record << " " << c.input;
}

TEST(SafetyRecords, LabelMapReadsByToolName) {
  const auto labels = read_ok<infoflow::LabelMap>(R"({"vault":{"confidentiality":"secret"},"mail":{"sink":true}})");
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels.at("vault").confidentiality, infoflow::Confidentiality::secret);
  EXPECT_TRUE(labels.at("mail").sink);
}

TEST(SafetyRecords, DisplayNames) {
  using infoflow::Confidentiality;
  EXPECT_EQ(infoflow::display_name(Confidentiality::public_), "Public");
  EXPECT_EQ(infoflow::display_name(Confidentiality::internal), "Internal");
  EXPECT_EQ(infoflow::display_name(Confidentiality::secret), "Secret");
}

struct Refusal {
  const char* record;
  std::function<std::string(std::string_view)> error;
  const char* input;
  const char* fault;
};

TEST(SafetyRecords, RefuseWhatDoesNotFit) {
  using namespace infoflow;
  using namespace intent;
  const std::vector<Refusal> cases = {
      {"IntentAction", read_error<IntentAction>, R"({"tool":"t"})", "missing field `id`"},
      {"IntentViolation", read_error<IntentViolation>,
       R"({"action":"a","kind":"tool_out_of_intent","detail":"t","explanation":"e"})",
       "missing field `tool_influenced`"},
      {"IntentViolation", read_error<IntentViolation>, R"(["a","tool_out_of_intent"])",
       "invalid length 2, expected struct IntentViolation with 5 elements"},
      {"IntentViolation", read_error<IntentViolation>, R"({"action":"a","kind":"drift","detail":"t"})",
       "unknown variant `drift`, expected one of `tool_out_of_intent`, `target_out_of_intent`, "
       "`forbidden_capability`"},
      {"IntentReport", read_error<IntentReport>, R"({"safe":true,"violations":[]})",
       "missing field `commit_blocked`"},
      {"IntentGatePolicy", read_error<IntentGatePolicy>, R"({"on_untainted_drift":"ask"})",
       "unknown variant `ask`, expected one of `allow`, `require_approval`, `block`"},
      {"ToolLabels", read_error<ToolLabels>, R"({"confidentiality":"top_secret"})",
       "unknown variant `top_secret`, expected one of `public`, `internal`, `secret`"},
      {"ToolLabels", read_error<ToolLabels>, R"({"trust":"maybe"})",
       "unknown variant `maybe`, expected `trusted` or `untrusted`"},
      {"FlowPolicy", read_error<FlowPolicy>, R"({"forbidden_sequences":[["a"]]})",
       "invalid length 1, expected a pair of capability names"},
      {"FlowPolicy", read_error<FlowPolicy>, R"({"forbidden_sequences":[["a","b","c"]]})",
       "invalid length 3, expected a pair of capability names"},
      {"FlowPolicy", read_error<FlowPolicy>, R"({"forbidden_sequences":[["a",1]]})", "invalid type: integer `1`"},
      {"FlowViolation", read_error<FlowViolation>, R"({"kind":"sensitive_to_sink","actions":["a"],"mitigation":"m"})",
       "missing field `explanation`"},
      {"FlowReport", read_error<FlowReport>, R"({"violations":[]})", "missing field `safe`"},
      {"FlowGateDecision", read_error<FlowGateDecision>, R"({"action":"deny","blocked":[],"needs_approval":[]})",
       "unknown variant `deny`, expected one of `allow`, `require_approval`, `block`"},
  };
  for (const auto& c : cases) EXPECT_THAT(c.error(c.input), HasSubstr(c.fault)) << c.record << " " << c.input;
}

}  // namespace
}  // namespace halyn_verify
