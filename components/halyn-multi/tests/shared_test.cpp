#include "halyn/multi/shared.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "halyn/core/runtime.hpp"
#include "halyn/ir/proposal.hpp"

namespace shared_test {

namespace json = halyn_core::json;
namespace cc = halyn_verify::concurrency;
using halyn_core::block_on;
using halyn_multi::AgentOutput;
using halyn_multi::SharedInfra;
using halyn_multi::TokenAccounting;

// One state write of `value` under "k" by action `action_id`, run to its
// end; answers the action's status.
halyn_ir::ActionStatus write_k(halyn_engine::executor::Runtime& runtime, std::string action_id, int value) {
  auto proposal = json::read<halyn_ir::ActionProposal>(
                      R"({"id":"p1","source":"test","actions":[{"id":")" + action_id +
                      R"(","type":"state_write","parameters":{"key":"k","value":)" + std::to_string(value) + "}}]}")
                      .value();
  auto result = block_on(runtime.execute(std::move(proposal)));
  EXPECT_EQ(result.results.size(), 1u);
  return result.results.empty() ? halyn_ir::ActionStatus::skipped : result.results.front().status;
}

bool has_events(halyn_engine::executor::SharedEventLog& log) { return !(*log.try_lock())->events().empty(); }

// A run whose policies refuse the action "forbidden".
SharedInfra policed_run() {
  auto infra = SharedInfra::make();
  auto policies = block_on(infra.policies->write());
  policies->add("no forbidden", "", [](const halyn_ir::Action& action, const halyn_state::StateStore&) {
    return action.id == "forbidden" ? std::optional<std::string>("refused") : std::nullopt;
  });
  return infra;
}

TEST(SharedInfra, ANewRecordSharesFreshServicesAndAnUnlimitedBudget) {
  auto infra = SharedInfra::make();
  ASSERT_TRUE(infra.state && infra.event_log && infra.policies && infra.budget);
  EXPECT_TRUE(infra.state->keys().empty());
  EXPECT_FALSE(infra.gating);
  EXPECT_FALSE(infra.budget->limits().max_agents);
  EXPECT_TRUE(infra.begin_agent().has_value());
  EXPECT_EQ(infra.budget->agents_started(), 1u);
}

TEST(SharedInfra, SharedRuntimesUseTheRunsStateLogAndPolicies) {
  auto infra = policed_run();
  auto runtime = infra.make_runtime();
  EXPECT_EQ(write_k(runtime, "w", 1), halyn_ir::ActionStatus::succeeded);
  EXPECT_EQ(write_k(runtime, "forbidden", 2), halyn_ir::ActionStatus::rejected);
  EXPECT_TRUE(json::exactly_equal(*infra.state->get("k"), json::Json(1)));
  EXPECT_TRUE(has_events(*infra.event_log));
}

TEST(SharedInfra, AnAgentsRuntimeKeepsNothingOfTheOneBeforeIt) {
  const halyn_engine::executor::CostBudget refusing{.action_limit = 0};
  auto infra = SharedInfra::make();
  const void* block = nullptr;
  {
    // Nothing but this runtime holds its block: it runs nothing.
    auto first = infra.make_runtime();
    block = first.services().get();
    block_on(first.set_cost_budget(refusing));
  }
  auto second = infra.make_runtime();
  // The block was built once and kept, its budget gone with the first agent.
  EXPECT_EQ(second.services().get(), block);
  EXPECT_EQ(write_k(second, "w", 2), halyn_ir::ActionStatus::succeeded);
  EXPECT_TRUE(json::exactly_equal(*infra.state->get("k"), json::Json(2)));
  // The budget the first agent left would have refused that write.
  block_on(second.set_cost_budget(refusing));
  EXPECT_NE(write_k(second, "w", 3), halyn_ir::ActionStatus::succeeded);
}

TEST(SharedInfra, RuntimesFollowServicesReplacedInTheRecord) {
  auto infra = SharedInfra::make();
  infra.state = std::make_shared<halyn_state::StateStore>();
  auto runtime = infra.make_runtime();
  EXPECT_EQ(write_k(runtime, "w", 3), halyn_ir::ActionStatus::succeeded);
  EXPECT_TRUE(json::exactly_equal(*infra.state->get("k"), json::Json(3)));
}

TEST(SharedInfra, IsolatedRuntimesWritePrivatelyUntilMergedUnderTheRunsPolicies) {
  auto infra = policed_run();
  auto [runtime, context] = infra.make_isolated_runtime("w1");
  EXPECT_EQ(context.name, "w1");
  EXPECT_EQ(context.parent, infra.state);

  EXPECT_EQ(write_k(runtime, "w", 7), halyn_ir::ActionStatus::succeeded);
  EXPECT_EQ(write_k(runtime, "forbidden", 8), halyn_ir::ActionStatus::rejected);
  EXPECT_TRUE(json::exactly_equal(*context.state->get("k"), json::Json(7)));
  EXPECT_FALSE(infra.state->get("k"));
  EXPECT_TRUE(has_events(*context.log));
  EXPECT_FALSE(has_events(*infra.event_log));

  context.merge_to_parent();
  EXPECT_TRUE(json::exactly_equal(*infra.state->get("k"), json::Json(7)));
  EXPECT_EQ(infra.state->transitions_since(0).back().action_id, "w1");
}

AgentOutput output_of(std::vector<std::string> tools_used, bool with_tokens) {
  AgentOutput output;
  output.name = "w1";
  output.duration_ms = 1500;
  output.tools_used = std::move(tools_used);
  if (with_tokens) {
    TokenAccounting tokens;
    tokens.input_tokens = 10;
    tokens.output_tokens = 4;
    tokens.cost_usd = 0.25;
    output.tokens = tokens;
  }
  return output;
}

TEST(SharedInfra, MeteredOutputsChargeTheBudgetAndWriteOneEvent) {
  struct Case {
    const char* name;
    AgentOutput output;
    // The event's data; none when no event is written.
    const char* data;
  };
  const Case cases[] = {
      {"tools used", output_of({"search", "fetch"}, true),
       R"({"agent":"w1","cost_usd":0.25,"duration_ms":1500.0,"tokens_in":10,"tokens_out":4,"tools":"search,fetch"})"},
      {"no tools", output_of({}, true),
       R"({"agent":"w1","cost_usd":0.25,"duration_ms":1500.0,"tokens_in":10,"tokens_out":4})"},
      {"no token accounting", output_of({"search"}, false), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto infra = SharedInfra::make();
    block_on(infra.record_output_metered(c.output));
    auto log = infra.event_log->try_lock();
    const auto& events = (*log)->events();
    const bool charged = c.data != nullptr;
    EXPECT_EQ(infra.budget->input_tokens(), charged ? 10u : 0u);
    EXPECT_EQ(infra.budget->output_tokens(), charged ? 4u : 0u);
    EXPECT_EQ(infra.budget->cost_micros(), charged ? 250000u : 0u);
    EXPECT_EQ(infra.budget->agents_started(), 0u);
    ASSERT_EQ(events.size(), charged ? 1u : 0u);
    if (!charged) continue;
    EXPECT_EQ(events.front().kind, halyn_eventlog::EventKind::inference_metered);
    EXPECT_FALSE(events.front().action_id);
    EXPECT_EQ(json::write(events.front().data), c.data);
  }
}

TEST(SharedInfra, RecordOutputChargesWithoutAnEvent) {
  auto infra = SharedInfra::make();
  infra.record_output(output_of({"search"}, true));
  infra.record_output(output_of({}, false));
  EXPECT_EQ(infra.budget->input_tokens(), 10u);
  EXPECT_EQ(infra.budget->cost_micros(), 250000u);
  EXPECT_TRUE((*infra.event_log->try_lock())->events().empty());
}

TEST(SharedInfra, WithBudgetStartsFromZeroAndLeavesTheOldOneToItsHolders) {
  auto infra = SharedInfra::make();
  ASSERT_TRUE(infra.begin_agent().has_value());
  infra.record_output(output_of({}, true));
  std::shared_ptr<halyn_multi::CoordinationBudget> old = infra.budget;

  halyn_multi::BudgetLimits limits;
  limits.max_agents = 1;
  infra = std::move(infra).with_budget(limits);

  EXPECT_NE(infra.budget, old);
  EXPECT_EQ(infra.budget->agents_started(), 0u);
  EXPECT_EQ(infra.budget->input_tokens(), 0u);
  EXPECT_EQ(infra.budget->cost_micros(), 0u);
  EXPECT_EQ(infra.budget->limits().max_agents, 1u);
  EXPECT_EQ(old->agents_started(), 1u);
  EXPECT_EQ(old->input_tokens(), 10u);
  ASSERT_TRUE(infra.begin_agent().has_value());
  EXPECT_EQ(infra.begin_agent().error().kind, halyn_multi::BudgetErrc::agent_cap);
}

TEST(SharedInfra, GatingAgainReplacesTheCounterAndKeepsTheLevels) {
  auto infra = SharedInfra::make().with_concurrency_gating();
  ASSERT_TRUE(infra.gating);
  infra.gating->generation->fetch_add(5);
  std::weak_ptr<std::atomic<std::uint64_t>> first = infra.gating->generation;

  infra = std::move(infra).with_concurrency_gating();

  ASSERT_TRUE(infra.gating);
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(infra.gating->generation->load(), 0u);
  EXPECT_EQ(infra.gating->policy.abort_at_or_below, cc::ConsistencyLevel::l0);
  EXPECT_EQ(infra.gating->policy.require_approval_at_or_below, cc::ConsistencyLevel::l1);
}

}  // namespace shared_test
