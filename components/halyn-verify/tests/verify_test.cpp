#include "halyn/verify/verify.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "proposal_fixture.hpp"

namespace halyn_verify {
namespace {

using testing::proposal;
using testing::read_ok;
using testing::state;
using ::testing::ElementsAre;

struct IssueRow {
  std::string action_id;
  Severity severity;
  std::string message;
  EvidenceTier tier;
  friend bool operator==(const IssueRow&, const IssueRow&) = default;
};

void PrintTo(const IssueRow& r, std::ostream* os) {
  *os << "(" << r.action_id << ", " << halyn_core::json::enum_text(r.severity) << ", " << r.message << ", "
      << halyn_core::json::enum_text(r.tier) << ")";
}

std::vector<IssueRow> rows(const VerifyResult& result) {
  std::vector<IssueRow> out;
  for (const auto& i : result.issues) out.push_back({i.action_id, i.severity, i.message, i.tier});
  return out;
}

constexpr auto kError = Severity::error;
constexpr auto kWarning = Severity::warning;
constexpr auto kExact = EvidenceTier::decision_procedure;
constexpr auto kHeuristic = EvidenceTier::heuristic;

struct IssueCase {
  const char* what;
  const char* actions;
  std::optional<ToolNames> tool_names;
  std::size_t max_actions;
  std::vector<IssueRow> expected;
};

TEST(Verify, EachFindingOfTheCatalogue) {
  const std::vector<IssueCase> cases = {
      {"action count over the limit",
       R"([{"id":"a","type":"state_read","parameters":{"key":"k"}},{"id":"b","type":"state_read","parameters":{"key":"k"}}])",
       std::nullopt, 1, {{"a", kWarning, "excessive actions: 2 (limit 1)", kExact}}},
      {"same call twice (member order irrelevant)",
       R"([{"id":"a","type":"tool_call","tool":"search","parameters":{"q":1,"r":"x"}},{"id":"b","type":"tool_call","tool":"search","parameters":{"r":"x","q":1}}])",
       std::nullopt, 100, {{"proposal", kWarning, "duplicate tool call: search (2x)", kHeuristic}}},
      {"same call three times",
       R"([{"id":"a","type":"tool_call","tool":"search"},{"id":"b","type":"tool_call","tool":"search"},{"id":"c","type":"tool_call","tool":"search"}])", std::nullopt, 100,
       {{"proposal", kError, "repeated identical tool call: search (3x) \u2014 likely loop", kHeuristic}}},
      {"1 and 1.0 are different calls",
       R"([{"id":"a","type":"tool_call","tool":"search","parameters":{"q":1}},{"id":"b","type":"tool_call","tool":"search","parameters":{"q":1.0}}])",
       std::nullopt, 100, {}},
      {"same tool, other parameters",
       R"([{"id":"a","type":"tool_call","tool":"search","parameters":{"q":1}},{"id":"b","type":"tool_call","tool":"search","parameters":{"q":2}}])",
       std::nullopt, 100, {}},
      {"failing precondition",
       R"([{"id":"a","type":"assertion","preconditions":[{"key":"k","operator":"exists"}]}])", std::nullopt, 100,
       {{"a", kError, "precondition will fail: key 'k' does not exist", kExact}}},
      {"unavailable state dependency", R"([{"id":"a","type":"assertion","state_dependencies":["k"]}])",
       std::nullopt, 100, {{"a", kError, "state dependency 'k' not available at this point", kExact}}},
      {"dependency written in an earlier level",
       R"([{"id":"w","type":"state_write","parameters":{"key":"k","value":1}},{"id":"a","type":"assertion","state_dependencies":["k"]}])",
       std::nullopt, 100, {}},
      {"tool_call without a tool", R"([{"id":"a","type":"tool_call"}])", std::nullopt, 100,
       {{"a", kError, "tool_call action has no tool specified", kExact}}},
      {"unregistered tool", R"([{"id":"a","type":"tool_call","tool":"fetch"}])", ToolNames{"search"}, 100,
       {{"a", kError, "tool 'fetch' is not registered", kExact}}},
      {"no registry: the tool is not examined", R"([{"id":"a","type":"tool_call","tool":"fetch"}])", std::nullopt, 100, {}},
      {"an empty registry registers nothing", R"([{"id":"a","type":"tool_call","tool":"fetch"}])", ToolNames{}, 100,
       {{"a", kError, "tool 'fetch' is not registered", kExact}}},
      {"compensation naming a missing action",
       R"([{"id":"a","type":"assertion","compensation":{"type":"action_ref","action_id":"zz"}}])", std::nullopt,
       100, {{"a", kError, "compensation references action 'zz', which is not in this proposal", kExact}}},
      {"compensation naming itself",
       R"([{"id":"a","type":"assertion","compensation":{"type":"action_ref","action_id":"a"}}])", std::nullopt,
       100, {}},
      {"compensation naming an unregistered tool",
       R"([{"id":"a","type":"assertion","compensation":{"type":"tool","tool":"undo"}}])", ToolNames{"search"}, 100,
       {{"a", kError, "compensation names tool 'undo', which is not registered", kExact}}},
      {"compensable without compensation", R"([{"id":"a","type":"assertion","reversibility":"compensable"}])",
       std::nullopt, 100, {{"a", kError, "action declares reversibility 'compensable' but no compensation", kExact}}},
      {"two undeclared writers of one key",
       R"([{"id":"a","type":"state_write","parameters":{"key":"k","value":1}},{"id":"b","type":"state_write","parameters":{"key":"k","value":2}}])",
       std::nullopt, 100, {{"a", kWarning, "write conflict on 'k' with action b (no dependency declared)", kExact}}},
      {"a writer that declares the key",
       R"([{"id":"a","type":"state_write","parameters":{"key":"k","value":1}},{"id":"b","expected_effects":{"k":2},"type":"assertion","state_dependencies":["k"]}])",
       std::nullopt, 100, {}},
  };
  for (const auto& c : cases) {
    const auto p = proposal(c.actions);
    const auto result = verify(p, nullptr, c.tool_names ? &*c.tool_names : nullptr, c.max_actions);
    EXPECT_EQ(rows(result), c.expected) << c.what;
    const bool has_error = std::any_of(c.expected.begin(), c.expected.end(),
                                       [](const IssueRow& r) { return r.severity == Severity::error; });
    EXPECT_EQ(result.valid, !has_error) << c.what;
  }
}

TEST(Verify, PreconditionSeesEarlierExpectedEffects) {
  const auto p = proposal(R"([{"id":"a","type":"tool_call","tool":"t","expected_effects":{"k":2}},
    {"id":"b","type":"assertion","state_dependencies":["k"],"preconditions":[{"key":"k","operator":"gt","value":5}]}])");
  EXPECT_THAT(rows(verify(p, nullptr, nullptr, 100)),
              ElementsAre(IssueRow{"b", kError, "precondition will fail: 'k' is Number(2), need gt Number(5)", kExact}));
}

TEST(VerifyWithSchemas, MissingRequiredComesBeforeWrongType) {
  const auto schemas = read_ok<ToolSchemas>(R"({"search":{"name":"search","parameters":{
      "required":["query",7],"properties":{"limit":{"type":"integer"},"mode":{"type":["string","null"]}}}}})");
  struct Case {
    const char* parameters;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {R"({"limit":"10"})",
       {"tool 'search': missing required parameter 'query'",
        "tool 'search': parameter 'limit' has wrong type: expected integer, got string"}},
      {R"({"query":"x","limit":5.0})", {}},
      {R"({"query":"x","limit":5.5})",
       {"tool 'search': parameter 'limit' has wrong type: expected integer, got number"}},
      {R"({"query":"x","mode":null,"other":[]})", {}},
      {R"({"query":"x","mode":1})", {"tool 'search': parameter 'mode' has wrong type: expected string|null, got number"}},
  };
  for (const auto& c : cases) {
    const auto p = proposal(std::string(R"([{"id":"a","type":"tool_call","tool":"search","parameters":)") + c.parameters + "}]");
    std::vector<std::string> messages;
    for (const auto& i : verify_with_schemas(p, nullptr, &schemas, 100).issues) {
      EXPECT_EQ(i.action_id, "a");
      EXPECT_EQ(i.severity, Severity::error);
      messages.push_back(i.message);
    }
    EXPECT_EQ(messages, c.messages) << c.parameters;
  }
}

TEST(VerifyWithSchemas, SchemaNamesAreTheRegistry) {
  const auto schemas = read_ok<ToolSchemas>(R"({"search":{"name":"search","parameters":null}})");
  const auto p = proposal(R"([{"id":"a","type":"tool_call","tool":"search","parameters":{"x":1}},{"id":"b","type":"tool_call","tool":"fetch"}])");
  EXPECT_THAT(rows(verify_with_schemas(p, nullptr, &schemas, 100)),
              ElementsAre(IssueRow{"b", kError, "tool 'fetch' is not registered", kExact}));
}

// ---------------------------------------------------------------------------
// Evidence.

TEST(VerifyEvidence, EmptyProposal) {
  const auto initial = state(R"({"a":1})");
  const auto result = verify(proposal("[]"), &initial, nullptr, 100);
  EXPECT_TRUE(result.valid);
  EXPECT_TRUE(result.issues.empty());
  EXPECT_TRUE(result.execution_levels.empty());
  EXPECT_TRUE(result.conflicts.empty());
  EXPECT_EQ(halyn_core::json::write(result.simulated_state), R"({"a":1})");
  const auto& e = result.evidence;
  EXPECT_EQ(halyn_core::json::write(e),
            R"j({"checks":[)j"
            R"j({"name":"resource_bounds","ran":true,"verifies":"action count is within the limit (100)","cannot_verify":"per-action cost, wall-clock time, or memory at runtime","findings":0,"tier":"decision_procedure"},)j"
            R"j({"name":"loop_detection","ran":true,"verifies":"no identical tool call is repeated enough to look like a loop","cannot_verify":"semantically redundant calls with differing arguments","findings":0,"tier":"heuristic"},)j"
            R"j({"name":"preconditions","ran":true,"verifies":"declared preconditions hold against the statically-known state","cannot_verify":"preconditions over keys whose values are only known at runtime","findings":0,"tier":"decision_procedure"},)j"
            R"j({"name":"state_dependencies","ran":true,"verifies":"each declared state dependency is produced before it is read","cannot_verify":"undeclared reads — state a tool consumes without listing it","findings":0,"tier":"decision_procedure"},)j"
            R"j({"name":"tool_existence","ran":false,"verifies":"(skipped — no tool registry supplied)","cannot_verify":"whether the registered tool behaves as its name/description implies","findings":0,"tier":"decision_procedure"},)j"
            R"j({"name":"param_schema","ran":false,"verifies":"(skipped — no tool schemas supplied; existence only)","cannot_verify":"value-level constraints beyond type/required (ranges, formats, cross-field)","findings":0,"tier":"decision_procedure"},)j"
            R"j({"name":"compensation_resolution","ran":false,"verifies":"a declared compensation names a registered tool or an action in this proposal, and a `compensable` action declares one at all","cannot_verify":"whether the named compensation actually undoes the effect — that it is the right inverse, and that it will still work later","findings":0,"tier":"decision_procedure"},)j"
            R"j({"name":"write_conflicts","ran":true,"verifies":"concurrent writers to the same key declare an ordering dependency","cannot_verify":"semantic conflicts — two actions whose effects are logically incompatible","findings":0,"tier":"decision_procedure"}],)j"
            R"j("assumptions":["supplied initial-state values are accurate","tool implementations honor their declared effects and side effects"],)j"
            R"j("untested_regions":[],"residual_risks":[],"confidence":1.0})j");
}

TEST(VerifyEvidence, RegistryOrSchemasMakeTheConditionalChecksRun) {
  const ToolNames none;
  const ToolSchemas no_schemas;
  const auto with_names = verify(proposal("[]"), nullptr, &none, 100).evidence.checks;
  EXPECT_TRUE(with_names[4].ran);
  EXPECT_EQ(with_names[4].verifies, "every tool_call names a registered tool");
  EXPECT_FALSE(with_names[5].ran);
  EXPECT_TRUE(with_names[6].ran);
  const auto with_schemas = verify_with_schemas(proposal("[]"), nullptr, &no_schemas, 100).evidence.checks;
  EXPECT_TRUE(with_schemas[5].ran);
  EXPECT_EQ(with_schemas[5].verifies, "tool_call parameters match the registered JSON Schema (types + required)");
  const auto unnamed = verify(proposal(R"([{"id":"a","type":"tool_call"}])"), nullptr, nullptr, 100).evidence.checks;
  EXPECT_TRUE(unnamed[4].ran);
  EXPECT_EQ(unnamed[4].verifies,
            "tool_call structural well-formedness (a tool is named); registry not supplied so existence unchecked");
  EXPECT_EQ(unnamed[4].findings, 1u);
  const auto referenced =
      verify(proposal(R"([{"id":"a","type":"assertion","compensation":["action_ref","a"]}])"), nullptr, nullptr, 100);
  EXPECT_TRUE(referenced.evidence.checks[6].ran);
  EXPECT_EQ(referenced.evidence.checks[6].findings, 0u);
}

TEST(VerifyEvidence, OneToolCallWithNamesAndAnExpectedEffect) {
  const ToolNames tools{"search"};
  const auto result = verify(proposal(R"([{"id":"a","type":"tool_call","tool":"search","expected_effects":{"out":"x"}}])"), nullptr,
                             &tools, 100);
  EXPECT_TRUE(result.valid);
  EXPECT_TRUE(result.issues.empty());
  const auto& e = result.evidence;
  EXPECT_THAT(e.untested_regions, ElementsAre("runtime output of tool 'search' (action a)",
                                              "state key 'out' (value set at runtime by action a)"));
  EXPECT_THAT(e.assumptions, ElementsAre("supplied initial-state values are accurate",
                                         "tool implementations honor their declared effects and side effects",
                                         "tool_call parameters are well-formed (no schemas supplied to check them)"));
  EXPECT_THAT(e.residual_risks,
              ElementsAre("outcomes depending on runtime tool output or runtime-set state are unverified"));
  EXPECT_NEAR(e.confidence, 0.76, 1e-9);
  EXPECT_EQ(halyn_core::json::write(result.simulated_state), R"({"out":"x"})");
}

TEST(VerifyEvidence, NoRegistryStartsLowerAndRegionsAreSortedOnce) {
  const auto result = verify(proposal(R"([{"id":"b","type":"tool_call","tool":"t","expected_effects":{"k":1}},
                                          {"id":"a","type":"tool_call","tool":"t","expected_effects":{"k":1}}])"),
                             nullptr, nullptr, 100);
  const auto& e = result.evidence;
  EXPECT_THAT(e.untested_regions,
              ElementsAre("runtime output of tool 't' (action a)", "runtime output of tool 't' (action b)",
                          "state key 'k' (value set at runtime by action a)",
                          "state key 'k' (value set at runtime by action b)"));
  // Two warnings: the duplicate call and the write conflict.
  EXPECT_THAT(e.residual_risks,
              ElementsAre("1 undeclared write conflict(s) \u2014 last-writer-wins at runtime",
                          "2 warning(s) not blocking the verdict",
                          "outcomes depending on runtime tool output or runtime-set state are unverified"));
  EXPECT_NEAR(e.confidence, 0.85 - 0.2 - 0.08 - 0.1, 1e-9);
}

TEST(VerifyEvidence, ManyActionsOverTheLimit) {
  std::string actions = "[";
  for (int i = 0; i < 101; ++i) {
    actions += fmt::format(R"({}{{"id":"a{}","type":"state_read","parameters":{{"key":"k"}}}})", i ? "," : "", i);
  }
  actions += "]";
  const auto result = verify(proposal(actions), nullptr, nullptr, 100);
  EXPECT_TRUE(result.valid);
  EXPECT_THAT(rows(result), ElementsAre(IssueRow{"a0", kWarning, "excessive actions: 101 (limit 100)", kExact}));
  EXPECT_EQ(result.evidence.checks[0].findings, 1u);
  EXPECT_THAT(result.evidence.residual_risks, ElementsAre("1 warning(s) not blocking the verdict"));
  EXPECT_NEAR(result.evidence.confidence, 0.95, 1e-9);
  ASSERT_EQ(result.execution_levels.size(), 1u);
  EXPECT_EQ(result.execution_levels[0].size(), 101u);
}

TEST(VerifyEvidence, ThreeWritersOfOneKeyConflictPairwise) {
  const auto result = verify(proposal(R"([{"id":"w1","type":"state_write","parameters":{"key":"k","value":1}},
                                          {"id":"w2","type":"assertion","expected_effects":{"k":2}},
                                          {"id":"w3","type":"state_write","parameters":{"key":"k","value":3}}])"),
                             nullptr, nullptr, 100);
  EXPECT_THAT(result.conflicts, ElementsAre(WriteConflict{"w1", "w2", "k"}, WriteConflict{"w1", "w3", "k"},
                                            WriteConflict{"w2", "w3", "k"}));
  // Each conflict is written earlier writer first, the key last.
  EXPECT_EQ(halyn_core::json::write(result.conflicts), R"([["w1","w2","k"],["w1","w3","k"],["w2","w3","k"]])");
  EXPECT_THAT(rows(result),
              ElementsAre(IssueRow{"w1", kWarning, "write conflict on 'k' with action w2 (no dependency declared)", kExact},
                          IssueRow{"w1", kWarning, "write conflict on 'k' with action w3 (no dependency declared)", kExact},
                          IssueRow{"w2", kWarning, "write conflict on 'k' with action w3 (no dependency declared)", kExact}));
  EXPECT_EQ(result.evidence.checks[7].findings, 3u);
  // w1 and w3 are chained by their write key; w2 waits for nothing.
  EXPECT_THAT(result.execution_levels, ElementsAre(ElementsAre("w1", "w2"), ElementsAre("w3")));
  EXPECT_EQ(halyn_core::json::write(result.simulated_state), R"({"k":3})");
}

TEST(Verify, IssueOrderFollowsTheSteps) {
  const ToolNames tools{"t"};
  const auto result = verify(proposal(R"([
      {"id":"x","type":"tool_call","tool":"t"},{"id":"y","type":"tool_call","tool":"t"},
      {"id":"w","type":"state_write","parameters":{"key":"k"}},
      {"id":"v","type":"state_write","parameters":{"key":"k"},"state_dependencies":["m"],
       "preconditions":[{"key":"q","operator":"exists"}],"reversibility":"compensable"}])"),
                             nullptr, &tools, 3);
  EXPECT_THAT(rows(result),
              ElementsAre(IssueRow{"x", kWarning, "excessive actions: 4 (limit 3)", kExact},
                          IssueRow{"proposal", kWarning, "duplicate tool call: t (2x)", kHeuristic},
                          IssueRow{"v", kError, "precondition will fail: key 'q' does not exist", kExact},
                          IssueRow{"v", kError, "state dependency 'm' not available at this point", kExact},
                          IssueRow{"v", kError, "action declares reversibility 'compensable' but no compensation", kExact},
                          IssueRow{"w", kWarning, "write conflict on 'k' with action v (no dependency declared)", kExact}));
  EXPECT_FALSE(result.valid);
}

}  // namespace
}  // namespace halyn_verify
