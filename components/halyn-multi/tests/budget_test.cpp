#include "halyn/multi/budget.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <latch>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace budget_test {

namespace json = halyn_core::json;
using halyn_multi::BudgetErrc;
using halyn_multi::BudgetLimits;
using halyn_multi::CoordinationBudget;
using halyn_multi::TokenAccounting;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TokenAccounting spent(std::uint64_t input, std::uint64_t output, double cost = 0.0) {
  TokenAccounting tokens;
  tokens.input_tokens = input;
  tokens.output_tokens = output;
  tokens.cost_usd = cost;
  return tokens;
}

BudgetLimits limits_of(std::string_view text) { return json::read<BudgetLimits>(text).value(); }

// A budget that admitted `admitted` agents and was then charged `charges`,
// asked to admit one more.
struct RefusalCase {
  const char* name;
  const char* limits;
  std::uint32_t admitted;
  std::vector<TokenAccounting> charges;
  BudgetErrc kind;
  const char* text;
};

const RefusalCase kRefusals[] = {
    {"a cap of 0", R"({"max_agents":0})", 0, {}, BudgetErrc::agent_cap,
     "coordination budget agent cap reached: 0 of 0 agents already started"},
    {"the third agent under a cap of 2", R"({"max_agents":2})", 2, {}, BudgetErrc::agent_cap,
     "coordination budget agent cap reached: 2 of 2 agents already started"},
    {"an input limit of 0", R"({"max_input_tokens":0})", 0, {}, BudgetErrc::exhausted,
     "coordination budget exhausted: input tokens 0 >= limit 0"},
    {"exhausted and at the cap", R"({"max_agents":1,"max_output_tokens":10})", 1, {spent(0, 10)},
     BudgetErrc::exhausted, "coordination budget exhausted: output tokens 10 >= limit 10"},
    {"the total of input and output", R"({"max_total_tokens":100})", 2, {spent(60, 0), spent(0, 40)},
     BudgetErrc::exhausted, "coordination budget exhausted: total tokens 100 >= limit 100"},
    {"the input limit is tested before the total", R"({"max_input_tokens":5,"max_total_tokens":5})", 1,
     {spent(5, 0)}, BudgetErrc::exhausted, "coordination budget exhausted: input tokens 5 >= limit 5"},
    {"two charges of a quarter dollar", R"({"max_cost_usd":0.5})", 2, {spent(0, 0, 0.25), spent(0, 0, 0.25)},
     BudgetErrc::exhausted, "coordination budget exhausted: cost $0.5000 >= limit $0.5000"},
    {"a cost limit of 0", R"({"max_cost_usd":0})", 0, {}, BudgetErrc::exhausted,
     "coordination budget exhausted: cost $0.0000 >= limit $0.0000"},
    {"a negative cost limit", R"({"max_cost_usd":-1})", 0, {}, BudgetErrc::exhausted,
     "coordination budget exhausted: cost $0.0000 >= limit $-1.0000"},
    // A wrapping counter would read 3 here and admit the agent.
    {"a spend past the counter's range", R"({"max_input_tokens":10})", 1, {spent(kMax - 1, 0), spent(5, 0)},
     BudgetErrc::exhausted, "coordination budget exhausted: input tokens 18446744073709551615 >= limit 10"},
};

TEST(CoordinationBudget, RefusesAtTheFirstLimitReachedWithoutCountingTheAgent) {
  for (const RefusalCase& c : kRefusals) {
    SCOPED_TRACE(c.name);
    CoordinationBudget budget(limits_of(c.limits));
    for (std::uint32_t i = 0; i < c.admitted; ++i) ASSERT_TRUE(budget.try_begin_agent().has_value());
    for (const TokenAccounting& charge : c.charges) budget.charge(charge);
    auto refused = budget.try_begin_agent();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, c.kind);
    EXPECT_EQ(refused.error().message, c.text);
    EXPECT_EQ(refused.error().failure_class(), halyn_core::FailureClass::resource_exhausted);
    EXPECT_EQ(budget.agents_started(), c.admitted);
  }
}

TEST(CoordinationBudget, RefusalsCarryTheirKindsFields) {
  CoordinationBudget capped(limits_of(R"({"max_agents":2})"));
  ASSERT_TRUE(capped.try_begin_agent().has_value());
  ASSERT_TRUE(capped.try_begin_agent().has_value());
  auto at_cap = capped.try_begin_agent();
  ASSERT_FALSE(at_cap.has_value());
  EXPECT_EQ(at_cap.error().cap, 2u);
  EXPECT_EQ(at_cap.error().started, 2u);

  CoordinationBudget spent_out(limits_of(R"({"max_input_tokens":10,"max_agents":5})"));
  ASSERT_TRUE(spent_out.try_begin_agent().has_value());
  spent_out.charge(spent(12, 3, 0.5));
  auto exhausted = spent_out.try_begin_agent();
  ASSERT_FALSE(exhausted.has_value());
  EXPECT_EQ(exhausted.error().reason, "input tokens 12 >= limit 10");
  const auto& snapshot = exhausted.error().snapshot;
  EXPECT_TRUE(snapshot.exhausted);
  EXPECT_EQ(snapshot.input_tokens, 12u);
  EXPECT_EQ(snapshot.output_tokens, 3u);
  EXPECT_EQ(snapshot.total_tokens, 15u);
  EXPECT_EQ(snapshot.cost_usd, 0.5);
  EXPECT_EQ(snapshot.agents_started, 1u);
  EXPECT_EQ(snapshot.limits.max_agents, 5u);
}

TEST(CoordinationBudget, UnlimitedBudgetAdmitsAndCountsEveryAgent) {
  CoordinationBudget budget;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(budget.try_begin_agent().has_value());
  budget.charge(spent(kMax, kMax, 1.0));
  EXPECT_TRUE(budget.try_begin_agent().has_value());
  EXPECT_EQ(budget.agents_started(), 4u);
  EXPECT_FALSE(budget.spend_exhaustion());
  EXPECT_FALSE(budget.snapshot().exhausted);
}

TEST(CoordinationBudget, CostIsChargedInWholeMicroDollarsAndTokensRegardless) {
  struct Case {
    double dollars;
    std::uint64_t micros;
  };
  for (const Case& c : {Case{0.0000025, 3}, Case{0.0000004, 0}, Case{std::nan(""), 0},
                        Case{std::numeric_limits<double>::infinity(), 0}, Case{-1.0, 0}, Case{0.0, 0},
                        Case{1.5, 1500000}, Case{1e300, kMax}}) {
    SCOPED_TRACE(c.dollars);
    CoordinationBudget budget;
    budget.charge(spent(1, 2, c.dollars));
    EXPECT_EQ(budget.cost_micros(), c.micros);
    EXPECT_EQ(budget.input_tokens(), 1u);
    EXPECT_EQ(budget.output_tokens(), 2u);
  }
}

TEST(CoordinationBudget, EveryCounterStopsAtItsLargestValue) {
  CoordinationBudget budget;
  budget.charge(spent(kMax - 1, kMax, 1e13));
  budget.charge(spent(2, 1, 1e13));
  EXPECT_EQ(budget.input_tokens(), kMax);
  EXPECT_EQ(budget.output_tokens(), kMax);
  EXPECT_EQ(budget.cost_micros(), kMax);
  EXPECT_EQ(budget.snapshot().total_tokens, kMax);
}

TEST(CoordinationBudget, SnapshotDividesTheMicroDollarCounter) {
  CoordinationBudget budget(limits_of(R"({"max_output_tokens":4})"));
  budget.charge(spent(1, 3, 0.1234567));
  auto before = budget.snapshot();
  EXPECT_EQ(before.cost_usd, 0.123457);
  EXPECT_FALSE(before.exhausted);
  budget.charge(spent(0, 1));
  EXPECT_TRUE(budget.snapshot().exhausted);
  EXPECT_EQ(budget.spend_exhaustion(), "output tokens 4 >= limit 4");
}

// Every thread is started before any admits, so the admissions contend for
// the last slots.
TEST(CoordinationBudget, TheCapIsExactUnderConcurrentAdmissions) {
  constexpr std::uint32_t kCap = 8;
  constexpr int kThreads = kCap + 5;
  for (const char* limits : {R"({"max_agents":8})", "{}"}) {
    SCOPED_TRACE(limits);
    CoordinationBudget budget(limits_of(limits));
    std::latch start(kThreads);
    std::vector<int> admitted(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        admitted[i] = budget.try_begin_agent().has_value() ? 1 : 0;
        budget.charge(spent(1, 1, 0.000001));
      });
    }
    for (auto& thread : threads) thread.join();
    int total = 0;
    for (int one : admitted) total += one;
    const bool capped = budget.limits().max_agents.has_value();
    EXPECT_EQ(total, capped ? static_cast<int>(kCap) : kThreads);
    EXPECT_EQ(budget.agents_started(), static_cast<std::uint32_t>(total));
    EXPECT_EQ(budget.input_tokens(), static_cast<std::uint64_t>(kThreads));
    EXPECT_EQ(budget.cost_micros(), static_cast<std::uint64_t>(kThreads));
  }
}

TEST(BudgetLimits, ReadsOptionalLimits) {
  auto none = limits_of(R"({"max_input_tokens":null,"max_agents":null,"other":[1]})");
  EXPECT_FALSE(none.max_input_tokens || none.max_output_tokens || none.max_total_tokens || none.max_cost_usd ||
               none.max_agents);
  auto all = limits_of(
      R"({"max_input_tokens":1,"max_output_tokens":2,"max_total_tokens":3,"max_cost_usd":1,"max_agents":4294967295})");
  EXPECT_EQ(all.max_input_tokens, 1u);
  EXPECT_EQ(all.max_output_tokens, 2u);
  EXPECT_EQ(all.max_total_tokens, 3u);
  EXPECT_EQ(all.max_cost_usd, 1.0);
  EXPECT_EQ(all.max_agents, 4294967295u);
}

TEST(BudgetLimits, RefusesValuesOfTheWrongTypeAndRepeatedKeys) {
  struct Case {
    const char* text;
    const char* error;
  };
  for (const Case& c : {
           Case{R"({"max_agents":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 16"},
           Case{R"({"max_agents":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 24"},
           Case{R"({"max_input_tokens":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 23"},
           Case{R"({"max_cost_usd":"1"})", "invalid type: string \"1\", expected f64 at line 1 column 19"},
           Case{R"({"max_agents":1,"max_agents":2})", "duplicate field `max_agents` at line 1 column 28"},
       }) {
    auto read = json::read<BudgetLimits>(c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error().message, c.error) << c.text;
  }
}

TEST(BudgetSkippedOutput, ReportsTheRefusalAsAGiveUp) {
  CoordinationBudget budget(limits_of(R"({"max_agents":0})"));
  const auto refusal = budget.try_begin_agent().error();
  const auto output = halyn_multi::budget_skipped_output("w1", refusal);
  const std::string text = "coordination budget agent cap reached: 0 of 0 agents already started";
  EXPECT_EQ(output.name, "w1");
  EXPECT_EQ(output.answer, "");
  EXPECT_EQ(output.turns, 0u);
  EXPECT_EQ(output.tool_calls, 0u);
  EXPECT_EQ(output.duration_ms, 0.0);
  EXPECT_EQ(output.error, text);
  EXPECT_FALSE(output.tokens);
  EXPECT_TRUE(output.tools_used.empty());
  ASSERT_TRUE(output.outcome);
  EXPECT_EQ(output.outcome->status, halyn_ir::OutcomeStatus::give_up);
  EXPECT_EQ(output.outcome->summary, text);
  ASSERT_EQ(output.outcome->evidence.size(), 2u);
  EXPECT_EQ(output.outcome->evidence[0].kind, halyn_ir::EvidenceKind::self_assessment);
  const auto& stop = output.outcome->evidence[1];
  EXPECT_EQ(stop.kind, halyn_ir::EvidenceKind::stop_reason);
  EXPECT_EQ(stop.description, text);
  ASSERT_TRUE(stop.data);
  EXPECT_EQ(json::write(*stop.data), R"({"budget_skipped":true})");
}

}  // namespace budget_test
