#include "halyn/verify/concurrency.hpp"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "proposal_fixture.hpp"

namespace halyn_verify::concurrency {
namespace {

using halyn_verify::testing::read_error;
using halyn_verify::testing::read_ok;
using ::testing::HasSubstr;
namespace json = halyn_core::json;

struct Case {
  const char* name;
  const char* ops;
  const char* level;
  bool serializable;
  // Each finding as "anomaly key op,other".
  std::vector<std::string> findings;
};

std::vector<std::string> summary(const ConcurrencyReport& report) {
  std::vector<std::string> out;
  for (const auto& f : report.anomalies) {
    std::string ops;
    for (const auto& op : f.ops) ops += (ops.empty() ? "" : ",") + op;
    out.push_back(fmt::format("{} {} {}", json::enum_text(f.anomaly), f.key, ops));
  }
  return out;
}

// A stale write of "x" by B inside A's window [1, 10]; B commits at {}.
std::string stale_pair(int b_commit) {
  return fmt::format(R"([{{"id":"A","read_set":["x"],"write_set":["x"],"read_at":1,"commit_at":10}},)"
                     R"({{"id":"B","write_set":["x"],"read_at":0,"commit_at":{}}}])",
                     b_commit);
}

TEST(Analyze, Table) {
  const std::string stale = stale_pair(5);
  const std::string edge_low = stale_pair(1);
  const std::string edge_high = stale_pair(10);
  const std::vector<Case> cases = {
      {"no ops", "[]", "l4", true, {}},
      {"stale generation", stale.c_str(), "l1", false,
       {"stale_generation x A,B", "tool_effect_reorder x A,B"}},
      {"B commits as A reads", edge_low.c_str(), "l3", true, {"tool_effect_reorder x A,B"}},
      {"B commits with A", edge_high.c_str(), "l3", true, {"tool_effect_reorder x A,B"}},
      {"a key A only reads",
       R"([{"id":"A","read_set":["x"],"write_set":["y"],"read_at":1,"commit_at":10},)"
       R"({"id":"B","write_set":["x"],"read_at":0,"commit_at":5}])",
       "l4", true, {}},
      {"phantom tool",
       R"([{"id":"A","tools_read":["search"],"read_at":0,"commit_at":9},)"
       R"({"id":"B","tools_written":["search"],"read_at":0,"commit_at":3}])",
       "l2", true, {"phantom_tool search A,B"}},
      {"a state key spelled as a tool is no phantom",
       R"([{"id":"A","tools_read":["search"],"read_at":0,"commit_at":9},)"
       R"({"id":"B","write_set":["tool:search"],"read_at":0,"commit_at":3}])",
       "l4", true, {}},
      {"causal cascade",
       R"([{"id":"A","depends_on":["B"],"commit_at":5},{"id":"B","commit_at":7}])", "l0", true,
       {"causal_cascade B A,B"}},
      {"a dependency listed twice is reported twice",
       R"([{"id":"A","depends_on":["B","B"],"commit_at":5},{"id":"B","commit_at":7}])", "l0", true,
       {"causal_cascade B A,B", "causal_cascade B A,B"}},
      {"only the first operation with the id is compared",
       R"([{"id":"A","depends_on":["B"],"commit_at":5},{"id":"B","commit_at":3},{"id":"B","commit_at":7}])", "l4",
       true, {}},
      {"unknown dependency", R"([{"id":"A","depends_on":["ghost"],"write_set":["k"],"commit_at":5}])", "l4", true,
       {}},
      {"touching windows",
       R"([{"id":"A","write_set":["k"],"read_at":1,"commit_at":5},{"id":"B","write_set":["k"],"read_at":5,"commit_at":9}])",
       "l3", true, {"tool_effect_reorder k A,B"}},
      {"disjoint windows",
       R"([{"id":"A","write_set":["k"],"read_at":1,"commit_at":4},{"id":"B","write_set":["k"],"read_at":5,"commit_at":9}])",
       "l4", true, {}},
      {"ordered writers",
       R"([{"id":"A","write_set":["k"],"read_at":1,"commit_at":5},)"
       R"({"id":"B","write_set":["k"],"depends_on":["A"],"read_at":5,"commit_at":9}])",
       "l4", true, {}},
      {"writers ordered through a chain",
       R"([{"id":"A","write_set":["k"],"read_at":1,"commit_at":5},{"id":"M","depends_on":["A"],"commit_at":6},)"
       R"({"id":"B","write_set":["k","k"],"depends_on":["M"],"read_at":5,"commit_at":9}])",
       "l4", true, {}},
      {"write skew",
       R"([{"id":"A","read_set":["x"],"write_set":["y"],"read_at":1,"commit_at":10},)"
       R"({"id":"B","read_set":["y"],"write_set":["x"],"read_at":2,"commit_at":9}])",
       "l4", false, {}},
      {"writers A then B", R"([{"id":"A","write_set":["k"],"commit_at":3},{"id":"B","write_set":["k"],"commit_at":5}])",
       "l3", true, {"tool_effect_reorder k A,B"}},
      {"equal commit times", R"([{"id":"B","write_set":["k"],"commit_at":3},{"id":"A","write_set":["k"],"commit_at":3}])",
       "l3", true, {"tool_effect_reorder k B,A"}},
      {"equal commit times and ids",
       R"([{"id":"A","write_set":["k"],"commit_at":3},{"id":"A","write_set":["k"],"commit_at":3}])", "l3", false,
       {"tool_effect_reorder k A,A"}},
      {"a dependency cycle", R"([{"id":"A","depends_on":["B"],"commit_at":3},{"id":"B","depends_on":["A"],"commit_at":3}])",
       "l4", false, {}},
      {"several kinds in order",
       R"([{"id":"A","read_set":["x"],"write_set":["x"],"tools_read":["t"],"depends_on":["C"],"read_at":1,"commit_at":10},)"
       R"({"id":"B","write_set":["x"],"tools_written":["t"],"read_at":0,"commit_at":5},)"
       R"({"id":"C","commit_at":12}])",
       "l0", false,
       {"stale_generation x A,B", "phantom_tool t A,B", "causal_cascade C A,C", "tool_effect_reorder x A,B"}},
  };
  for (const auto& c : cases) {
    const auto report = analyze(read_ok<std::vector<AgentOp>>(c.ops));
    EXPECT_EQ(json::enum_text(report.level), c.level) << c.name;
    EXPECT_EQ(report.serializable, c.serializable) << c.name;
    EXPECT_EQ(summary(report), c.findings) << c.name;
  }
}

TEST(Analyze, Explanations) {
  const auto report = analyze(read_ok<std::vector<AgentOp>>(
      R"([{"id":"A","read_set":["x"],"write_set":["x"],"tools_read":["t"],"depends_on":["C"],"read_at":1,"commit_at":10},)"
      R"({"id":"B","write_set":["x"],"tools_written":["t"],"read_at":0,"commit_at":5},{"id":"C","commit_at":12}])"));
  std::vector<std::string> texts;
  for (const auto& f : report.anomalies) texts.push_back(f.explanation);
  EXPECT_THAT(texts, ::testing::ElementsAre(
                         "op 'A' read 'x', generated, then committed a write based on a value op 'B' overwrote in "
                         "between (lost update)",
                         "op 'A' consulted tool 't' during generate, but op 'B' changed the registry entry mid-window "
                         "(phantom tool)",
                         "op 'A' causally depends on 'C' but committed before it (causality violated)",
                         "ops 'A' and 'B' concurrently write 'x' with no causal ordering \u2014 their effects land in "
                         "a nondeterministic order (reorder)"));
}

TEST(Analyze, AgentChangesNothing) {
  auto ops = read_ok<std::vector<AgentOp>>(stale_pair(5));
  const auto before = json::write(analyze(ops));
  ops[0].agent = "planner";
  ops[1].agent = "planner";
  EXPECT_EQ(json::write(analyze(ops)), before);
}

TEST(Analyze, ShufflingUniqueIdsKeepsLevelAndSerializability) {
  std::mt19937 rng(7);
  const std::vector<std::string> keys = {"a", "b", "c"};
  for (int round = 0; round < 300; ++round) {
    const int n = std::uniform_int_distribution<int>(1, 6)(rng);
    std::vector<AgentOp> ops(n);
    for (int i = 0; i < n; ++i) {
      auto& op = ops[i];
      op.id = "op" + std::to_string(i);
      for (const auto& k : keys) {
        if (rng() % 3 == 0) op.read_set.push_back(k);
        if (rng() % 3 == 0) op.write_set.push_back(k);
      }
      if (rng() % 4 == 0) op.tools_read.push_back("t");
      if (rng() % 4 == 0) op.tools_written.push_back("t");
      if (i > 0 && rng() % 3 == 0) op.depends_on.push_back("op" + std::to_string(rng() % n));
      op.read_at = rng() % 10;
      op.commit_at = op.read_at + rng() % 10;
    }
    const auto report = analyze(ops);
    std::shuffle(ops.begin(), ops.end(), rng);
    const auto shuffled = analyze(ops);
    ASSERT_EQ(shuffled.level, report.level) << json::write(ops);
    ASSERT_EQ(shuffled.serializable, report.serializable) << json::write(ops);
  }
}

TEST(Keys, ToolsArePrefixed) {
  const auto op = read_ok<AgentOp>(R"({"id":"A","read_set":["x"],"tools_read":["s"],"write_set":["y"],"tools_written":["t"]})");
  EXPECT_EQ(read_keys(op), (std::vector<std::string>{"x", "tool:s"}));
  EXPECT_EQ(write_keys(op), (std::vector<std::string>{"y", "tool:t"}));
}

TEST(GateConcurrency, Table) {
  const char* all_kinds = R"({"level":"l0","serializable":false,"anomalies":[
      ["stale_generation","x",["A","B"],"e"],["phantom_tool","t",["A","B"],"e"],
      ["causal_cascade","C",["A","C"],"e"],["tool_effect_reorder","x",["A","B"],"e"]]})";
  struct Row {
    const char* name;
    const char* report;
    const char* policy;
    const char* gate;
  };
  const std::vector<Row> rows = {
      {"no anomalies", R"({"level":"l4","serializable":false,"anomalies":[]})", nullptr,
       R"({"safe":true,"level":"l4","abort":false,"remediations":[]})"},
      {"default policy", all_kinds, nullptr,
       R"({"safe":false,"level":"l0","abort":true,"remediations":[)"
       R"({"anomaly":"stale_generation","remediation":{"kind":"reread_and_regenerate","op":"A","key":"x"},"disposition":"require_approval"},)"
       R"({"anomaly":"phantom_tool","remediation":{"kind":"pin_tool_registry","op":"A","tool":"t"},"disposition":"auto_remediate"},)"
       R"({"anomaly":"causal_cascade","remediation":{"kind":"enforce_causal_order","dependent":"A","cause":"C"},"disposition":"abort"},)"
       R"({"anomaly":"tool_effect_reorder","remediation":{"kind":"serialize_writers","ops":["A","B"],"key":"x"},"disposition":"auto_remediate"}]})"},
      {"abort at l1, approval to l3", all_kinds, R"({"abort_at_or_below":"l1","require_approval_at_or_below":"l3"})",
       R"({"safe":false,"level":"l0","abort":true,"remediations":[)"
       R"({"anomaly":"stale_generation","remediation":{"kind":"reread_and_regenerate","op":"A","key":"x"},"disposition":"abort"},)"
       R"({"anomaly":"phantom_tool","remediation":{"kind":"pin_tool_registry","op":"A","tool":"t"},"disposition":"require_approval"},)"
       R"({"anomaly":"causal_cascade","remediation":{"kind":"enforce_causal_order","dependent":"A","cause":"C"},"disposition":"abort"},)"
       R"({"anomaly":"tool_effect_reorder","remediation":{"kind":"serialize_writers","ops":["A","B"],"key":"x"},"disposition":"require_approval"}]})"},
      {"both l0", all_kinds, R"(["l0","l0"])",
       R"({"safe":false,"level":"l0","abort":true,"remediations":[)"
       R"({"anomaly":"stale_generation","remediation":{"kind":"reread_and_regenerate","op":"A","key":"x"},"disposition":"auto_remediate"},)"
       R"({"anomaly":"phantom_tool","remediation":{"kind":"pin_tool_registry","op":"A","tool":"t"},"disposition":"auto_remediate"},)"
       R"({"anomaly":"causal_cascade","remediation":{"kind":"enforce_causal_order","dependent":"A","cause":"C"},"disposition":"abort"},)"
       R"({"anomaly":"tool_effect_reorder","remediation":{"kind":"serialize_writers","ops":["A","B"],"key":"x"},"disposition":"auto_remediate"}]})"},
      {"cascade aborts under the mildest policy", R"(["l3",true,[["causal_cascade","B",["A","B"],"e"]]])",
       R"(["l0","l0"])",
       R"({"safe":false,"level":"l3","abort":true,"remediations":[)"
       R"({"anomaly":"causal_cascade","remediation":{"kind":"enforce_causal_order","dependent":"A","cause":"B"},"disposition":"abort"}]})"},
      {"empty ops", R"(["l0",true,[["causal_cascade","B",[],"e"],["tool_effect_reorder","k",[],"e"],["phantom_tool","t",[],"e"]]])",
       nullptr,
       R"({"safe":false,"level":"l0","abort":true,"remediations":[)"
       R"({"anomaly":"causal_cascade","remediation":{"kind":"enforce_causal_order","dependent":"","cause":""},"disposition":"abort"},)"
       R"({"anomaly":"tool_effect_reorder","remediation":{"kind":"serialize_writers","ops":[],"key":"k"},"disposition":"auto_remediate"},)"
       R"({"anomaly":"phantom_tool","remediation":{"kind":"pin_tool_registry","op":"","tool":"t"},"disposition":"auto_remediate"}]})"},
  };
  for (const auto& row : rows) {
    const auto policy = row.policy ? read_ok<ConcurrencyGatePolicy>(row.policy) : ConcurrencyGatePolicy{};
    const auto gate = gate_concurrency(read_ok<ConcurrencyReport>(row.report), policy);
    const auto expected = json::parse(row.gate);
    ASSERT_TRUE(expected) << row.name;
    EXPECT_TRUE(json::exactly_equal(json::to_value(gate), *expected)) << row.name << ": " << json::write(gate);
  }
}

TEST(ConcurrencyReaders, RefuseWhatDoesNotFit) {
  EXPECT_THAT(read_error<AgentOp>(R"({"agent":"a"})"), HasSubstr("missing field `id`"));
  EXPECT_THAT(read_error<ConcurrencyReport>(R"({"level":"l5","serializable":true,"anomalies":[]})"),
              HasSubstr("unknown variant `l5`, expected one of `l0`, `l1`, `l2`, `l3`, `l4`"));
  EXPECT_THAT(read_error<ConcurrencyGatePolicy>(R"({"abort_at_or_below":"l0"})"),
              HasSubstr("missing field `require_approval_at_or_below`"));
  EXPECT_THAT(read_error<AnomalyFinding>(R"({"anomaly":"stale_generation","key":"x","ops":[]})"),
              HasSubstr("missing field `explanation`"));
  EXPECT_THAT(read_error<AgentOp>(R"({"id":"a","commit_at":-1})"), HasSubstr("invalid value"));
  EXPECT_EQ(json::write(read_ok<AgentOp>(R"(["a","x",["r"]])").read_set), R"(["r"])");
}

}  // namespace
}  // namespace halyn_verify::concurrency
