// Scores, ranking order and the written form of ranked proposals.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "halyn/core/json_codec.hpp"
#include "halyn/planner/planner.hpp"
#include "scoring.hpp"

namespace halyn_planner {
namespace {

namespace json = halyn_core::json;
using halyn_ir::ActionProposal;

ActionProposal proposal(std::string_view text) {
  auto p = json::read<ActionProposal>(text);
  EXPECT_TRUE(p.has_value()) << text << (p ? "" : p.error().message);
  return p ? *p : ActionProposal{};
}

// `n` actions calling `tool` (or state writes to distinct keys when empty).
ActionProposal actions(std::size_t n, std::string_view tool) {
  std::string text = R"({"id":"p","timestamp":"2024-01-01T00:00:00Z","actions":[)";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) text += ",";
    if (tool.empty()) {
      text += fmt::format(R"({{"id":"a{}","type":"state_write","parameters":{{"key":"k{}","value":1}}}})", i, i);
    } else {
      text += fmt::format(R"({{"id":"a{}","type":"tool_call","tool":"{}","parameters":{{"i":{}}}}})", i, tool, i);
    }
  }
  return proposal(text + "]}");
}

// One tool_call whose compact JSON is exactly `bytes` long.
ActionProposal one_call_of_size(std::size_t bytes) {
  ActionProposal p = actions(1, "t");
  p.actions[0].parameters["i"] = "";
  std::size_t size = json::write(p).size();
  EXPECT_LE(size, bytes) << json::write(p);
  if (size > bytes) return p;
  p.actions[0].parameters["i"] = std::string(bytes - size, 'x');
  EXPECT_EQ(json::write(p).size(), bytes);
  return p;
}

TEST(Planner, DefaultScoreOfOneCallProposalOf400Bytes) {
  Planner planner;
  ScoredProposal s = planner.score_indexed(0, one_call_of_size(400), nullptr, nullptr, nullptr);
  EXPECT_EQ(s.error_count, 0u);
  EXPECT_EQ(s.warning_count, 0u);
  EXPECT_EQ(s.parallelism_levels, 1u);
  EXPECT_EQ(s.token_estimate, 100u);
  EXPECT_DOUBLE_EQ(s.validity, 1.0);
  EXPECT_NEAR(s.cost_efficiency, 0.79875, 1e-12);
  EXPECT_NEAR(s.score, 0.95975, 1e-12);
  EXPECT_NEAR(s.quality_per_token, 0.0095975, 1e-14);
  EXPECT_DOUBLE_EQ(s.historical_confidence, 1.0);
  EXPECT_EQ(s.outcome_value, 0.0);
}

struct ValidityRow {
  std::uint64_t errors, warnings, conflicts;
  double expected;
};

TEST(Scoring, ValidityLosesToWarningsAndConflictsDownToAFloor) {
  for (const auto& r : std::vector<ValidityRow>{{0, 0, 0, 1.0}, {0, 3, 2, 0.4}, {0, 9, 0, 0.1}, {0, 12, 3, 0.1}, {1, 0, 0, 0.0}}) {
    EXPECT_NEAR(detail::validity(r.errors, r.warnings, r.conflicts, 0.15), r.expected, 1e-12)
        << r.errors << " " << r.warnings << " " << r.conflicts;
  }
}

TEST(Scoring, BudgetsAndParallelism) {
  EXPECT_EQ(detail::budget_efficiency(25, 20), 0.0);
  EXPECT_EQ(detail::budget_efficiency(12, 10), 0.0);
  EXPECT_EQ(detail::budget_efficiency(5, 0), 1.0);
  EXPECT_DOUBLE_EQ(detail::budget_efficiency(5, 20), 0.75);
  EXPECT_EQ(detail::parallelism(1, 1), 0.0);
  EXPECT_EQ(detail::parallelism(0, 4), 0.0);
  EXPECT_DOUBLE_EQ(detail::parallelism(1, 4), 0.75);
}

TEST(Scoring, ClampsLetNotANumberThrough) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(detail::clamp_unit(-0.5), 0.0);
  EXPECT_EQ(detail::clamp_unit(1.5), 1.0);
  EXPECT_TRUE(std::isnan(detail::clamp_unit(nan)));
  EXPECT_TRUE(std::isnan(detail::final_score(0, nan, 0.5, 1.0, 0.3, 1.0)));
  EXPECT_TRUE(std::isnan(detail::cost_efficiency(nan, 1, 1, 1, 1)));
}

TEST(Planner, LargeProposalsLoseActionAndToolEfficiency) {
  Planner planner;
  planner.token_weight = 0.0;
  // 25 state writes: no action efficiency, full tool efficiency, all in one level.
  ScoredProposal writes = planner.score_indexed(0, actions(25, ""), nullptr, nullptr, nullptr);
  EXPECT_NEAR(writes.cost_efficiency, 0.4 * 0.0 + 0.4 * 1.0 + 0.2 * (1.0 - 1.0 / 25.0), 1e-12);
  // 12 tool calls: no tool efficiency.
  ScoredProposal calls = planner.score_indexed(0, actions(12, "t"), nullptr, nullptr, nullptr);
  EXPECT_EQ(calls.tool_call_count, 12u);
  double parallel = detail::parallelism(calls.parallelism_levels, 12);
  EXPECT_NEAR(calls.cost_efficiency, 0.4 * (1.0 - 12.0 / 20.0) + 0.4 * 0.0 + 0.2 * parallel, 1e-12);
}

TEST(ToolFeedback, ConfidenceIsTheMeanOverNamedToolCalls) {
  ToolFeedback feedback{{{"a", 1.0}}};
  EXPECT_DOUBLE_EQ(feedback.proposal_tool_confidence(actions(2, "a")), 1.0);
  EXPECT_DOUBLE_EQ(feedback.proposal_tool_confidence(actions(1, "b")), 0.5);
  ActionProposal mixed = actions(2, "a");
  mixed.actions[1].tool = "b";
  EXPECT_DOUBLE_EQ(feedback.proposal_tool_confidence(mixed), 0.75);
  EXPECT_DOUBLE_EQ(feedback.proposal_tool_confidence(actions(3, "")), 1.0);
  EXPECT_DOUBLE_EQ(ToolFeedback{}.proposal_tool_confidence(actions(1, "a")), 0.5);
}

TEST(Planner, UnknownToolsFeedbackTakesFifteenPercent) {
  Planner planner;
  ToolFeedback none;
  std::vector<ActionProposal> one{one_call_of_size(400)};
  auto plain = planner.rank(one, nullptr, nullptr);
  auto weighed = planner.rank_with_feedback(one, nullptr, nullptr, &none);
  EXPECT_DOUBLE_EQ(weighed[0].historical_confidence, 0.5);
  EXPECT_NEAR(weighed[0].score, plain[0].score * 0.85, 1e-12);
  auto writes = planner.rank_with_feedback({actions(2, "")}, nullptr, nullptr, &none);
  EXPECT_DOUBLE_EQ(writes[0].historical_confidence, 1.0);
}

TEST(Planner, EqualScoresRankByActionCountThenIndex) {
  Planner planner;
  halyn_verify::ToolNames no_tools;  // every tool unknown: errors, score 0
  auto ranked = planner.rank({actions(2, "x"), actions(1, "x"), actions(3, "x"), actions(1, "x")}, nullptr, &no_tools);
  std::vector<std::uint64_t> order;
  for (const auto& s : ranked) {
    EXPECT_EQ(s.score, 0.0);
    EXPECT_EQ(s.validity, 0.0);
    EXPECT_FALSE(s.valid);
    order.push_back(s.index);
  }
  EXPECT_EQ(order, (std::vector<std::uint64_t>{1, 3, 0, 2}));
}

TEST(Planner, HigherScoreFirst) {
  Planner planner;
  auto ranked = planner.rank({actions(8, "t"), actions(1, "t")}, nullptr, nullptr);
  ASSERT_EQ(ranked.size(), 2u);
  EXPECT_EQ(ranked[0].index, 1u);
  EXPECT_GT(ranked[0].score, ranked[1].score);
}

TEST(Planner, CostWeightChoosesBetweenCostAndValidity) {
  ActionProposal p = actions(3, "t");
  Planner cost_only;
  cost_only.cost_weight = 1.0;
  ScoredProposal c = cost_only.score_indexed(0, p, nullptr, nullptr, nullptr);
  EXPECT_DOUBLE_EQ(c.score, c.cost_efficiency);
  Planner validity_only;
  validity_only.cost_weight = 0.0;
  ScoredProposal v = validity_only.score_indexed(0, p, nullptr, nullptr, nullptr);
  EXPECT_DOUBLE_EQ(v.score, v.validity);
}

TEST(Planner, EmptyAndSingleLists) {
  Planner planner;
  EXPECT_TRUE(planner.rank({}, nullptr, nullptr).empty());
  auto one = planner.rank({actions(1, "t")}, nullptr, nullptr);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].index, 0u);
}

TEST(Planner, NotANumberSettingsGiveScoresRankedByActionCount) {
  Planner planner;
  planner.cost_weight = std::numeric_limits<double>::quiet_NaN();
  auto ranked = planner.rank({actions(3, "t"), actions(1, "t"), actions(2, "t")}, nullptr, nullptr);
  std::vector<std::uint64_t> order;
  for (const auto& s : ranked) {
    EXPECT_TRUE(std::isnan(s.score));
    order.push_back(s.index);
  }
  EXPECT_EQ(order, (std::vector<std::uint64_t>{1, 2, 0}));
}

TEST(ScoredProposal, WritesItsMembersInOrderWithNullForNotFinite) {
  ScoredProposal s;
  s.index = 2;
  s.score = std::numeric_limits<double>::quiet_NaN();
  s.validity = 1.0;
  s.cost_efficiency = 0.5;
  s.action_count = 1;
  s.valid = true;
  s.quality_per_token = std::numeric_limits<double>::infinity();
  EXPECT_EQ(json::write(s),
            R"({"index":2,"score":null,"validity":1.0,"cost_efficiency":0.5,"error_count":0,"warning_count":0,)"
            R"("action_count":1,"tool_call_count":0,"parallelism_levels":0,"valid":true,"state_keys_written":0,)"
            R"("has_write_conflicts":false,"historical_confidence":1.0,"token_estimate":0,"quality_per_token":null,)"
            R"("outcome_value":0.0})");
}

}  // namespace
}  // namespace halyn_planner
