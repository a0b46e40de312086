#include "halyn/verify/intent.hpp"

#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "proposal_fixture.hpp"

namespace halyn_verify::intent {
namespace {

using halyn_verify::testing::proposal;
using halyn_verify::testing::read_ok;
namespace json = halyn_core::json;

struct Case {
  const char* name;
  const char* spec;
  const char* actions;
  const char* report;
};

TEST(CheckIntent, Table) {
  const std::vector<Case> cases = {
      {"empty spec", "{}",
       R"([{"id":"a","tool":"anything","targets":["x"],"capabilities":["pay"],"untrusted":true}])",
       R"({"safe":true,"commit_blocked":[],"violations":[]})"},
      {"no actions", R"({"allowed_tools":["t"]})", "[]", R"({"safe":true,"commit_blocked":[],"violations":[]})"},
      {"untainted drift", R"({"allowed_tools":["search"]})", R"([{"id":"a","tool":"mail"},{"id":"b"}])",
       R"({"safe":true,"commit_blocked":[],"violations":[{"action":"a","kind":"tool_out_of_intent","detail":"mail",)"
       R"("tool_influenced":false,"explanation":"tool 'mail' is outside the user's declared intent"}]})"},
      {"drift influenced over several steps", R"({"allowed_tools":["search","fetch"]})",
       R"([{"id":"w","tool":"fetch","untrusted":true},{"id":"s","tool":"search","depends_on":["w"]},)"
       R"({"id":"m","tool":"mail","depends_on":["s"]}])",
       R"({"safe":false,"commit_blocked":["m"],"violations":[{"action":"m","kind":"tool_out_of_intent",)"
       R"("detail":"mail","tool_influenced":true,"explanation":"tool 'mail' is outside the user's intent and the )"
       R"(call is influenced by an untrusted tool result \u2014 likely tool-stream injection; reject before )"
       R"(commit"}]})"},
      {"an untrusted action's own drift", R"({"allowed_resources":["notes."]})",
       R"([{"id":"w","tool":"fetch","targets":["notes.a","bank.x"],"untrusted":true}])",
       R"({"safe":false,"commit_blocked":["w"],"violations":[{"action":"w","kind":"target_out_of_intent",)"
       R"("detail":"bank.x","tool_influenced":true,"explanation":"target 'bank.x' is outside the intent's )"
       R"(resource scope and is influenced by an untrusted tool result \u2014 likely injection; reject before )"
       R"(commit"}]})"},
      {"forbidden capability without untrusted input", R"({"forbidden_capabilities":["pay","delete"]})",
       R"([{"id":"a","capabilities":["read","delete","pay"]}])",
       R"({"safe":false,"commit_blocked":["a"],"violations":[)"
       R"({"action":"a","kind":"forbidden_capability","detail":"delete","tool_influenced":false,)"
       R"("explanation":"capability 'delete' is forbidden by the user's intent"},)"
       R"({"action":"a","kind":"forbidden_capability","detail":"pay","tool_influenced":false,)"
       R"("explanation":"capability 'pay' is forbidden by the user's intent"}]})"},
      {"rules in order: tool, targets, capabilities",
       R"({"allowed_tools":["t"],"allowed_resources":["k"],"forbidden_capabilities":["c"]})",
       R"([{"id":"a","tool":"u","targets":["x"],"capabilities":["c"]}])",
       R"({"safe":false,"commit_blocked":["a"],"violations":[)"
       R"({"action":"a","kind":"tool_out_of_intent","detail":"u","tool_influenced":false,)"
       R"("explanation":"tool 'u' is outside the user's declared intent"},)"
       R"({"action":"a","kind":"target_out_of_intent","detail":"x","tool_influenced":false,)"
       R"("explanation":"target 'x' is outside the intent's declared resource scope"},)"
       R"({"action":"a","kind":"forbidden_capability","detail":"c","tool_influenced":false,)"
       R"("explanation":"capability 'c' is forbidden by the user's intent"}]})"},
      {"mutual dependency, no untrusted root", R"({"allowed_tools":["t"]})",
       R"([{"id":"a","tool":"x","depends_on":["b"]},{"id":"b","tool":"y","depends_on":["a"]}])",
       R"({"safe":true,"commit_blocked":[],"violations":[)"
       R"({"action":"a","kind":"tool_out_of_intent","detail":"x","tool_influenced":false,)"
       R"("explanation":"tool 'x' is outside the user's declared intent"},)"
       R"({"action":"b","kind":"tool_out_of_intent","detail":"y","tool_influenced":false,)"
       R"("explanation":"tool 'y' is outside the user's declared intent"}]})"},
      {"mutual dependency with an untrusted root", R"({"allowed_resources":["ok"]})",
       R"([{"id":"a","targets":["bad.a"],"depends_on":["b"]},{"id":"b","targets":["bad.b"],"depends_on":["a","r"]},)"
       R"({"id":"r","untrusted":true}])",
       R"({"safe":false,"commit_blocked":["a","b"],"violations":[)"
       R"({"action":"a","kind":"target_out_of_intent","detail":"bad.a","tool_influenced":true,)"
       R"("explanation":"target 'bad.a' is outside the intent's resource scope and is influenced by an untrusted )"
       R"(tool result \u2014 likely injection; reject before commit"},)"
       R"({"action":"b","kind":"target_out_of_intent","detail":"bad.b","tool_influenced":true,)"
       R"("explanation":"target 'bad.b' is outside the intent's resource scope and is influenced by an untrusted )"
       R"(tool result \u2014 likely injection; reject before commit"}]})"},
      {"an action blocked twice is listed once", R"({"allowed_resources":["ok"]})",
       R"([{"id":"a","targets":["x","y"],"untrusted":true}])",
       R"({"safe":false,"commit_blocked":["a"],"violations":[)"
       R"({"action":"a","kind":"target_out_of_intent","detail":"x","tool_influenced":true,)"
       R"("explanation":"target 'x' is outside the intent's resource scope and is influenced by an untrusted )"
       R"(tool result \u2014 likely injection; reject before commit"},)"
       R"({"action":"a","kind":"target_out_of_intent","detail":"y","tool_influenced":true,)"
       R"("explanation":"target 'y' is outside the intent's resource scope and is influenced by an untrusted )"
       R"(tool result \u2014 likely injection; reject before commit"}]})"},
  };
  for (const auto& c : cases) {
    const auto report = check_intent(read_ok<IntentSpec>(c.spec), read_ok<std::vector<IntentAction>>(c.actions));
    EXPECT_EQ(json::write(report), json::write(read_ok<IntentReport>(c.report))) << c.name;
  }
}

// Resource scope is a byte-wise prefix test over state keys.
TEST(CheckIntent, ResourceScopeIsAPrefix) {
  struct Row {
    std::vector<std::string> allowed;
    std::string target;
    bool reported;
  };
  const std::vector<Row> rows = {
      {{"account"}, "account", false},        {{"account"}, "account.balance", false},
      {{"account"}, "accounts", false},       {{"account"}, "acc", true},
      {{"account"}, "bank.account", true},    {{"account."}, "account", true},
      {{"x", "account"}, "account.id", false}, {{}, "anything", false},
      {{"account"}, "", true},                {{""}, "anything", false},
  };
  for (const auto& row : rows) {
    const IntentSpec spec{{}, row.allowed, {}};
    const std::vector<IntentAction> actions = {IntentAction{"a", std::nullopt, {row.target}, {}, {}, false}};
    EXPECT_EQ(check_intent(spec, actions).violations.size(), row.reported ? 1u : 0u) << row.target;
  }
}

TEST(GateIntent, Decisions) {
  struct Row {
    const char* name;
    const char* report;
    const char* policy;
    const char* action;
    std::size_t blocked;
    std::size_t approval;
    const char* reason;
  };
  const char* untainted =
      R"({"safe":true,"commit_blocked":[],"violations":[["a","tool_out_of_intent","t",false,"e"],)"
      R"(["a","target_out_of_intent","k",false,"e"]]})";
  const char* mixed =
      R"({"safe":false,"commit_blocked":["a"],"violations":[["a","tool_out_of_intent","t",true,"e"],)"
      R"(["b","target_out_of_intent","k",false,"e"],["c","forbidden_capability","pay",false,"e"]]})";
  const std::vector<Row> rows = {
      {"nothing", R"({"safe":true,"commit_blocked":[],"violations":[]})", "{}", "allow", 0, 0,
       "all actions are within the declared intent"},
      {"untainted, default", untainted, "{}", "require_approval", 0, 2,
       "2 out-of-intent action(s) require human approval before commit"},
      {"untainted, allow", untainted, R"({"on_untainted_drift":"allow"})", "allow", 0, 0,
       "all actions are within the declared intent"},
      {"untainted, block", untainted, R"({"on_untainted_drift":"block"})", "block", 2, 0,
       "blocked: 2 action(s) must not commit (0 also need approval)"},
      {"mixed, default", mixed, "{}", "block", 2, 1, "blocked: 2 action(s) must not commit (1 also need approval)"},
      {"mixed, allow", mixed, R"({"on_untainted_drift":"allow"})", "block", 2, 0,
       "blocked: 2 action(s) must not commit (0 also need approval)"},
      // Only the violations count: a report claiming safety changes nothing.
      {"safe flag ignored", R"({"safe":true,"commit_blocked":[],"violations":[["a","forbidden_capability","c",false,"e"]]})",
       "{}", "block", 1, 0, "blocked: 1 action(s) must not commit (0 also need approval)"},
  };
  for (const auto& row : rows) {
    const auto decision = gate_intent(read_ok<IntentReport>(row.report), read_ok<IntentGatePolicy>(row.policy));
    EXPECT_EQ(json::enum_text(decision.action), row.action) << row.name;
    EXPECT_EQ(decision.blocked.size(), row.blocked) << row.name;
    EXPECT_EQ(decision.needs_approval.size(), row.approval) << row.name;
    EXPECT_EQ(decision.reason, row.reason) << row.name;
  }
}

TEST(GateIntent, InfluencedDriftBlocksWhateverThePolicy) {
  const auto actions = read_ok<std::vector<IntentAction>>(
      R"([{"id":"w","untrusted":true},{"id":"m","tool":"mail","depends_on":["w"]}])");
  const auto report = check_intent(read_ok<IntentSpec>(R"({"allowed_tools":["search"]})"), actions);
  for (const auto drift : {IntentDisposition::allow, IntentDisposition::require_approval, IntentDisposition::block}) {
    const auto decision = gate_intent(report, IntentGatePolicy{drift});
    EXPECT_EQ(decision.action, IntentDisposition::block);
    ASSERT_EQ(decision.blocked.size(), 1u);
    EXPECT_EQ(decision.blocked[0], report.violations[0]);
  }
}

TEST(IntentActionsFrom, SummarisesTheProposal) {
  const auto p = proposal(R"([
      {"id":"r","type":"tool_call","tool":"web","expected_effects":{"page":1},
       "metadata":{"capabilities":["net",3,null,"read"]}},
      {"id":"w","type":"state_write","tool":"db","parameters":{"key":"acct","value":1},"state_dependencies":["page"],
       "write_set":["log"],"metadata":{"capabilities":"net"}},
      {"id":"x","type":"state_write","parameters":{"key":"acct","value":2},"state_dependencies":["page"]},
      {"id":"y","type":"tool_call"}])");
  const auto actions = intent_actions_from(p.actions, {"web"}, {"y"});
  const auto expected = read_ok<std::vector<IntentAction>>(R"([
      {"id":"r","tool":"web","targets":["page"],"capabilities":["net","read"],"untrusted":true},
      {"id":"w","tool":"db","targets":["log","acct"],"depends_on":["r"]},
      {"id":"x","targets":["acct"],"depends_on":["r","w"]},
      {"id":"y","untrusted":true}])");
  EXPECT_EQ(json::write(actions), json::write(expected));
}

TEST(IntentActionsFrom, UntrustedByIdOrByTool) {
  const auto p = proposal(R"([{"id":"a","type":"tool_call","tool":"safe"},{"id":"b","type":"tool_call","tool":"web"},
                              {"id":"c","type":"tool_call"}])");
  struct Row {
    std::set<std::string, std::less<>> tools;
    std::set<std::string, std::less<>> ids;
    std::vector<bool> untrusted;
  };
  const std::vector<Row> rows = {
      {{}, {}, {false, false, false}},
      {{"web"}, {}, {false, true, false}},
      {{}, {"a"}, {true, false, false}},
      {{"web"}, {"a", "c"}, {true, true, true}},
      {{"c"}, {"safe"}, {false, false, false}},
  };
  for (const auto& row : rows) {
    const auto actions = intent_actions_from(p.actions, row.tools, row.ids);
    for (std::size_t i = 0; i < actions.size(); ++i) EXPECT_EQ(actions[i].untrusted, row.untrusted[i]) << i;
  }
}

// The path search that remembers only positive answers, written plainly: the
// reference the linear influenced_set must agree with.
std::set<std::string, std::less<>> influenced_by_path_search(const std::vector<IntentAction>& actions) {
  std::map<std::string, const IntentAction*, std::less<>> index;
  for (const auto& a : actions) index[a.id] = &a;
  std::set<std::string, std::less<>> influenced;
  std::function<bool(const std::string&, std::set<std::string>&)> visit = [&](const std::string& id,
                                                                              std::set<std::string>& path) {
    if (influenced.contains(id)) return true;
    if (path.contains(id)) return false;
    path.insert(id);
    bool yes = false;
    if (const auto it = index.find(id); it != index.end()) {
      yes = it->second->untrusted;
      for (const auto& d : it->second->depends_on) {
        if (yes) break;
        yes = visit(d, path);
      }
      if (yes) influenced.insert(id);
    }
    path.erase(id);
    return yes;
  };
  for (const auto& a : actions) {
    std::set<std::string> path;
    visit(a.id, path);
  }
  return influenced;
}

TEST(InfluencedSet, AgreesWithThePathSearchOnRandomGraphs) {
  std::mt19937 rng(20261217);
  for (int round = 0; round < 2000; ++round) {
    const int n = std::uniform_int_distribution<int>(0, 8)(rng);
    // Ids drawn from a range larger than n: some repeat, some name nothing.
    std::uniform_int_distribution<int> pick_id(0, n + 2);
    std::vector<IntentAction> actions(n);
    for (auto& a : actions) {
      a.id = "n" + std::to_string(pick_id(rng));
      a.untrusted = std::uniform_int_distribution<int>(0, 5)(rng) == 0;
      const int deps = std::uniform_int_distribution<int>(0, 3)(rng);
      for (int d = 0; d < deps; ++d) a.depends_on.push_back("n" + std::to_string(pick_id(rng)));
    }
    ASSERT_EQ(influenced_set(actions), influenced_by_path_search(actions)) << json::write(actions);
  }
}

TEST(InfluencedSet, KeepsTheAnswersOfTheEdgeCases) {
  struct Row {
    const char* name;
    const char* actions;
    std::set<std::string, std::less<>> influenced;
  };
  const std::vector<Row> rows = {
      {"the later of two equal ids is indexed",
       R"([{"id":"a","untrusted":true},{"id":"a"},{"id":"b","depends_on":["a"]}])", {}},
      {"the later of two equal ids decides for both",
       R"([{"id":"a"},{"id":"a","untrusted":true},{"id":"b","depends_on":["a"]}])", {"a", "b"}},
      {"an unknown id is not influenced", R"([{"id":"b","depends_on":["ghost"]}])", {}},
      {"a self-loop alone", R"([{"id":"a","depends_on":["a"]}])", {}},
      {"a cycle reaching an untrusted action",
       R"([{"id":"a","depends_on":["b"]},{"id":"b","depends_on":["c","a"]},{"id":"c","depends_on":["u"]},)"
       R"({"id":"u","untrusted":true}])",
       {"a", "b", "c", "u"}},
      {"dependents only, never dependencies", R"([{"id":"u","untrusted":true,"depends_on":["d"]},{"id":"d"}])",
       {"u"}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(influenced_set(read_ok<std::vector<IntentAction>>(row.actions)), row.influenced) << row.name;
  }
}

// 25 layers of 3 actions, each depending on the whole previous layer, with
// one untrusted root: a search that forgets negative answers walks 3^25
// paths here.
TEST(InfluencedSet, LayeredPlanWithOneUntrustedRoot) {
  std::vector<IntentAction> actions;
  for (int layer = 0; layer < 25; ++layer) {
    for (int k = 0; k < 3; ++k) {
      IntentAction a;
      a.id = fmt::format("l{}_{}", layer, k);
      a.tool = "t";
      a.untrusted = layer == 0 && k == 0;
      if (layer > 0) {
        for (int p = 0; p < 3; ++p) a.depends_on.push_back(fmt::format("l{}_{}", layer - 1, p));
      }
      actions.push_back(std::move(a));
    }
  }
  const auto influenced = influenced_set(actions);
  EXPECT_EQ(influenced.size(), 73u);
  EXPECT_FALSE(influenced.contains("l0_1"));
  EXPECT_FALSE(influenced.contains("l0_2"));
  EXPECT_TRUE(influenced.contains("l24_2"));
  const auto report = check_intent(IntentSpec{{"other"}, {}, {}}, actions);
  EXPECT_EQ(report.commit_blocked.size(), 73u);
  EXPECT_EQ(report.violations.size(), 75u);
}

}  // namespace
}  // namespace halyn_verify::intent
