#include "halyn/verify/infoflow.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "proposal_fixture.hpp"

namespace halyn_verify::infoflow {
namespace {

using halyn_verify::testing::proposal;
using halyn_verify::testing::read_ok;
namespace json = halyn_core::json;

struct Case {
  const char* name;
  const char* actions;
  const char* labels;
  const char* policy;
  const char* report;
};

constexpr const char* kLabels =
    R"({"vault":{"confidentiality":"secret"},"mail":{"sink":true},"web":{"trust":"untrusted"},)"
    R"("scrub":{"declassifier":true},"hr":{"confidentiality":"internal"},"loud":{"sink":true,"confidentiality":"secret"}})";

constexpr const char* kSinkMitigation =
    "route the data through a declassifier/sanitizer before this sink, or remove the dependency";

TEST(CheckInformationFlow, SensitiveToSink) {
  const std::string secret_to_mail =
      std::string(R"({"safe":false,"violations":[{"kind":"sensitive_to_sink","actions":["send"],"key":"s",)") +
      R"("explanation":"action 'send' (tool 'mail') consumes Secret-level data via key 's' \u2014 sensitive data )" +
      R"(must not reach an exfiltration/untrusted sink","mitigation":")" + kSinkMitigation + R"("}]})";
  const std::string safe = R"({"safe":true,"violations":[]})";
  const std::vector<Case> cases = {
      {"empty proposal", "[]", kLabels, "{}", safe.c_str()},
      {"empty labels",
       R"([{"id":"get","type":"tool_call","tool":"vault","expected_effects":{"s":1}},)"
       R"({"id":"send","type":"tool_call","tool":"mail","state_dependencies":["s"]}])",
       "{}", "{}", safe.c_str()},
      {"secret to a sink",
       R"([{"id":"get","type":"tool_call","tool":"vault","expected_effects":{"s":1}},)"
       R"({"id":"send","type":"tool_call","tool":"mail","state_dependencies":["p","s"]}])",
       kLabels, "{}", secret_to_mail.c_str()},
      {"a state_write key carries the level",
       R"([{"id":"get","type":"state_write","tool":"vault","parameters":{"key":"s","value":1}},)"
       R"({"id":"send","type":"tool_call","tool":"mail","state_dependencies":["s"]}])",
       kLabels, "{}", secret_to_mail.c_str()},
      {"a declassifier in between",
       R"([{"id":"get","type":"tool_call","tool":"vault","expected_effects":{"s":1}},)"
       R"({"id":"clean","type":"tool_call","tool":"scrub","state_dependencies":["s"],"expected_effects":{"c":1}},)"
       R"({"id":"send","type":"tool_call","tool":"mail","state_dependencies":["c"]}])",
       kLabels, "{}", safe.c_str()},
      {"a declassifier resets a secret key",
       R"([{"id":"get","type":"tool_call","tool":"vault","expected_effects":{"s":1}},)"
       R"({"id":"clean","type":"tool_call","tool":"scrub","state_dependencies":["s"],"expected_effects":{"s":2}},)"
       R"({"id":"send","type":"tool_call","tool":"mail","state_dependencies":["s"]}])",
       kLabels, "{}", safe.c_str()},
      {"levels only rise along a path",
       R"([{"id":"get","type":"tool_call","tool":"vault","expected_effects":{"s":1}},)"
       R"({"id":"copy","type":"tool_call","tool":"plain","state_dependencies":["s"],"expected_effects":{"c":1}},)"
       R"({"id":"send","type":"tool_call","tool":"web","state_dependencies":["c"]}])",
       kLabels, "{}",
       R"({"safe":false,"violations":[{"kind":"sensitive_to_sink","actions":["send"],"key":"c",)"
       R"("explanation":"action 'send' (tool 'web') consumes Secret-level data via key 'c' \u2014 sensitive data )"
       R"(must not reach an exfiltration/untrusted sink","mitigation":")"
       "route the data through a declassifier/sanitizer before this sink, or remove the dependency\"}]}"},
      {"min_confidential public reports every sink, without a key",
       R"([{"id":"send","type":"tool_call","tool":"mail"},{"id":"n","type":"tool_call"}])", kLabels,
       R"({"min_confidential":"public"})",
       R"({"safe":false,"violations":[{"kind":"sensitive_to_sink","actions":["send"],)"
       R"("explanation":"action 'send' (tool 'mail') consumes Public-level data \u2014 sensitive data )"
       R"(must not reach an exfiltration/untrusted sink","mitigation":")"
       "route the data through a declassifier/sanitizer before this sink, or remove the dependency\"}]}"},
      {"min_confidential public names the first dependency",
       R"([{"id":"send","type":"state_read","tool":"web","state_dependencies":["x","y"]}])", kLabels,
       R"({"min_confidential":"public"})",
       R"({"safe":false,"violations":[{"kind":"sensitive_to_sink","actions":["send"],"key":"x",)"
       R"("explanation":"action 'send' (tool 'web') consumes Public-level data via key 'x' \u2014 sensitive data )"
       R"(must not reach an exfiltration/untrusted sink","mitigation":")"
       "route the data through a declassifier/sanitizer before this sink, or remove the dependency\"}]}"},
      {"a secret sink with public inputs",
       R"([{"id":"p","type":"tool_call","tool":"plain","expected_effects":{"k":1}},)"
       R"({"id":"send","type":"tool_call","tool":"loud","state_dependencies":["k"]}])",
       kLabels, "{}", safe.c_str()},
      {"internal data below a secret threshold",
       R"([{"id":"h","type":"tool_call","tool":"hr","expected_effects":{"k":1}},)"
       R"({"id":"w","type":"tool_call","tool":"web","state_dependencies":["k"]}])",
       kLabels, R"({"min_confidential":"secret"})", safe.c_str()},
  };
  for (const auto& c : cases) {
    const auto report =
        check_information_flow(proposal(c.actions), read_ok<LabelMap>(c.labels), read_ok<FlowPolicy>(c.policy));
    EXPECT_EQ(json::write(report), json::write(read_ok<FlowReport>(c.report))) << c.name;
  }
}

constexpr const char* kCapabilities =
    R"({"read":{"capability":"read_secret"},"send":{"capability":"send_out"},)"
    R"("scrub":{"declassifier":true},"other":{"capability":"other"}})";

// Forbidden sequences look only at the ancestor relation; the keys below
// build it. `b` depends on `a` directly, `c` on `a` through `m`.
TEST(CheckInformationFlow, ForbiddenSequences) {
  const char* sequence = R"({"forbidden_sequences":[["read_secret","send_out"]]})";
  const std::vector<Case> cases = {
      {"direct",
       R"([{"id":"a","type":"tool_call","tool":"read","expected_effects":{"x":1}},)"
       R"({"id":"b","type":"tool_call","tool":"send","state_dependencies":["x"]}])",
       kCapabilities, sequence,
       R"({"safe":false,"violations":[{"kind":"forbidden_sequence","actions":["a","b"],)"
       R"j("explanation":"forbidden ordering: 'a' (read_secret) happens-before 'b' (send_out)",)j"
       R"("mitigation":"insert a declassifier/sanitizer between them, or break the dependency"}]})"},
      {"transitive",
       R"([{"id":"a","type":"tool_call","tool":"read","expected_effects":{"x":1}},)"
       R"({"id":"m","type":"tool_call","tool":"plain","state_dependencies":["x"],"expected_effects":{"y":1}},)"
       R"({"id":"c","type":"tool_call","tool":"send","state_dependencies":["y"]}])",
       kCapabilities, sequence,
       R"({"safe":false,"violations":[{"kind":"forbidden_sequence","actions":["a","c"],)"
       R"j("explanation":"forbidden ordering: 'a' (read_secret) happens-before 'c' (send_out)",)j"
       R"("mitigation":"insert a declassifier/sanitizer between them, or break the dependency"}]})"},
      {"broken by a declassifier",
       R"([{"id":"a","type":"tool_call","tool":"read","expected_effects":{"x":1}},)"
       R"({"id":"m","type":"tool_call","tool":"scrub","state_dependencies":["x"],"expected_effects":{"y":1}},)"
       R"({"id":"c","type":"tool_call","tool":"send","state_dependencies":["y"]}])",
       kCapabilities, sequence, R"({"safe":true,"violations":[]})"},
      {"reversed",
       R"([{"id":"b","type":"tool_call","tool":"send","expected_effects":{"x":1}},)"
       R"({"id":"a","type":"tool_call","tool":"read","state_dependencies":["x"]}])",
       kCapabilities, sequence, R"({"safe":true,"violations":[]})"},
      {"independent actions",
       R"([{"id":"a","type":"tool_call","tool":"read"},{"id":"b","type":"tool_call","tool":"send"}])",
       kCapabilities, sequence, R"({"safe":true,"violations":[]})"},
      {"a pair given twice is reported once",
       R"([{"id":"a","type":"tool_call","tool":"read","expected_effects":{"x":1}},)"
       R"({"id":"b","type":"tool_call","tool":"send","state_dependencies":["x"]}])",
       kCapabilities, R"({"forbidden_sequences":[["read_secret","send_out"],["other","x"],["read_secret","send_out"]]})",
       R"({"safe":false,"violations":[{"kind":"forbidden_sequence","actions":["a","b"],)"
       R"j("explanation":"forbidden ordering: 'a' (read_secret) happens-before 'b' (send_out)",)j"
       R"("mitigation":"insert a declassifier/sanitizer between them, or break the dependency"}]})"},
      {"sinks first, then sequences by later action, earlier ascending",
       R"([{"id":"a1","type":"tool_call","tool":"read","expected_effects":{"x":1}},)"
       R"({"id":"a2","type":"tool_call","tool":"read","expected_effects":{"y":1}},)"
       R"({"id":"b","type":"tool_call","tool":"send","state_dependencies":["y","x"]},)"
       R"({"id":"w","type":"tool_call","tool":"web","state_dependencies":["x"]}])",
       R"({"read":{"capability":"read_secret","confidentiality":"secret"},"send":{"capability":"send_out"},)"
       R"("web":{"trust":"untrusted"}})",
       sequence,
       R"({"safe":false,"violations":[{"kind":"sensitive_to_sink","actions":["w"],"key":"x",)"
       R"("explanation":"action 'w' (tool 'web') consumes Secret-level data via key 'x' \u2014 sensitive data )"
       R"(must not reach an exfiltration/untrusted sink","mitigation":")"
       "route the data through a declassifier/sanitizer before this sink, or remove the dependency\"},"
       R"({"kind":"forbidden_sequence","actions":["a1","b"],)"
       R"j("explanation":"forbidden ordering: 'a1' (read_secret) happens-before 'b' (send_out)",)j"
       R"("mitigation":"insert a declassifier/sanitizer between them, or break the dependency"},)"
       R"({"kind":"forbidden_sequence","actions":["a2","b"],)"
       R"j("explanation":"forbidden ordering: 'a2' (read_secret) happens-before 'b' (send_out)",)j"
       R"("mitigation":"insert a declassifier/sanitizer between them, or break the dependency"}]})"},
  };
  for (const auto& c : cases) {
    const auto report =
        check_information_flow(proposal(c.actions), read_ok<LabelMap>(c.labels), read_ok<FlowPolicy>(c.policy));
    EXPECT_EQ(json::write(report), json::write(read_ok<FlowReport>(c.report))) << c.name;
  }
}

TEST(GateFlow, Decisions) {
  const char* both =
      R"({"safe":false,"violations":[["sensitive_to_sink",["s"],"k","e","m"],["forbidden_sequence",["a","b"],null,"e","m"]]})";
  struct Row {
    const char* name;
    const char* report;
    const char* policy;
    const char* action;
    std::size_t blocked;
    std::size_t approval;
    const char* reason;
  };
  const std::vector<Row> rows = {
      {"nothing", R"({"safe":true,"violations":[]})", "{}", "allow", 0, 0, "no flow hazards \u2014 may proceed"},
      {"default policy", both, "{}", "block", 1, 1, "blocked: 1 flow hazard(s) must not run (1 also need approval)"},
      {"all allowed", both, R"({"on_sensitive_to_sink":"allow","on_forbidden_sequence":"allow"})", "allow", 0, 0,
       "no flow hazards \u2014 may proceed"},
      {"approval only", both, R"({"on_sensitive_to_sink":"require_approval"})", "require_approval", 0, 2,
       "2 flow hazard(s) require human approval before running"},
      {"both blocked", both, R"({"on_forbidden_sequence":"block"})", "block", 2, 0,
       "blocked: 2 flow hazard(s) must not run (0 also need approval)"},
      {"safe flag ignored", R"({"safe":true,"violations":[["forbidden_sequence",["a","b"],null,"e","m"]]})", "{}",
       "require_approval", 0, 1, "1 flow hazard(s) require human approval before running"},
  };
  for (const auto& row : rows) {
    const auto decision = gate_flow(read_ok<FlowReport>(row.report), read_ok<FlowGatePolicy>(row.policy));
    EXPECT_EQ(json::enum_text(decision.action), row.action) << row.name;
    EXPECT_EQ(decision.blocked.size(), row.blocked) << row.name;
    EXPECT_EQ(decision.needs_approval.size(), row.approval) << row.name;
    EXPECT_EQ(decision.reason, row.reason) << row.name;
  }
}

TEST(GateFlow, CopiesTheViolations) {
  const auto report = read_ok<FlowReport>(
      R"({"safe":false,"violations":[["sensitive_to_sink",["s"],"k","e","m"],["forbidden_sequence",["a","b"],null,"e","m"]]})");
  const auto decision = gate_flow(report);
  ASSERT_EQ(decision.blocked.size(), 1u);
  ASSERT_EQ(decision.needs_approval.size(), 1u);
  EXPECT_EQ(decision.blocked[0], report.violations[0]);
  EXPECT_EQ(decision.needs_approval[0], report.violations[1]);
}

}  // namespace
}  // namespace halyn_verify::infoflow
