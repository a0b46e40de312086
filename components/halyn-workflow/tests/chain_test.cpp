// Chains of workflows: the refusals before any member runs, where a chain
// stops, and the state each member starts from.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine_fixture.hpp"

namespace chain_test {

using namespace engine_fixture;
using halyn_testing::ScriptedTool;
using halyn_workflow::Workflow;
using halyn_workflow::WorkflowChainResult;

// A workflow of one stage running `step`, under the id `id`.
Workflow member(const std::string& id, const std::string& step, const std::string& extra = "",
                const std::vector<std::string>& edges = {}) {
  Workflow workflow = workflow_of(workflow_text({stage("s", step)}, edges, extra));
  workflow.id = id;
  return workflow;
}

const std::string kCall = proposal("[" + tool_call("a1", "t") + "]");
const std::string kGate = R"({"type":"approval","prompt":"ok?","output_key":"review"})";

Workflow done(const std::string& id = "done") { return member(id, kCall); }
Workflow gate() { return member("gate", kGate); }
Workflow failing() { return member("failing", proposal("[" + tool_call("b1", "boom") + "]")); }
// Fails its run with the visit bound after two visits of its one stage.
Workflow looping() { return member("looping", kCall, R"(,"max_iterations":2)", {edge("s", "s")}); }

WorkflowChainResult chain_of(Engine& engine, const std::vector<Workflow>& members, JsonMap initial = {}) {
  auto chain = halyn_core::block_on(engine.engine.run_chain(members, std::move(initial)));
  if (!chain) ADD_FAILURE() << chain.error().message;
  return chain.value_or(WorkflowChainResult{});
}

TEST(WorkflowChain, StopsAtTheFirstMemberThatDoesNotComplete) {
  struct Case {
    std::string name;
    std::vector<Workflow> members;
    std::string status;
    // The workflow ids of the results, in order.
    std::vector<std::string> results;
    std::optional<std::size_t> paused_at;
    std::optional<std::size_t> failed_at;
    std::optional<std::string> error;
    // Tool calls made: none by a member after the stop.
    std::size_t tool_calls;
  };
  const std::vector<Case> cases = {
      {"every member completes", {done("one"), done("two")}, "completed", {"one", "two"}, {}, {}, {}, 2},
      {"a paused member", {gate(), done(), done()}, "paused", {"gate"}, 0, {}, {}, 0},
      {"a member paused after one that completed", {done(), gate(), done()}, "paused", {"done", "gate"}, 1, {}, {}, 1},
      {"a member whose run fails", {failing(), done(), done()}, "failed", {"failing"}, {}, {}, {}, 1},
      {"a member whose run ends in an error",
       {done(), looping(), done()},
       "failed",
       {"done"},
       {},
       1,
       "workflow 'looping': cycle limit reached after 2 iterations",
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine engine;
    engine.tools->script("boom", ScriptedTool{.failure = "kaput"});
    const WorkflowChainResult chain = chain_of(engine, c.members);
    EXPECT_EQ(halyn_core::json::to_value(chain.status).get<std::string>(), c.status);
    std::vector<std::string> ids;
    for (const auto& result : chain.results) ids.push_back(result.workflow_id);
    EXPECT_EQ(ids, c.results);
    EXPECT_EQ(chain.paused_at_index, c.paused_at);
    EXPECT_EQ(chain.failed_at_index, c.failed_at);
    EXPECT_EQ(chain.error, c.error);
    EXPECT_EQ(engine.tools->calls().size(), c.tool_calls);
  }
}

TEST(WorkflowChain, RefusesBeforeAnyMemberRuns) {
  Workflow broken = done("bad");
  broken.start = "nowhere";
  const struct {
    std::string name;
    std::vector<Workflow> members;
    std::string error;
  } cases[] = {
      {"no member", {}, "workflow chain requires at least one workflow"},
      {"a member that fails the static check",
       {done(), broken, broken},
       "workflow at index 1 ('bad') failed static verification: start stage 'nowhere' does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Engine engine;
    auto chain = halyn_core::block_on(engine.engine.run_chain(c.members, {}));
    ASSERT_FALSE(chain);
    EXPECT_EQ(chain.error().message, c.error);
    EXPECT_TRUE(engine.tools->calls().empty());
  }
}

TEST(WorkflowChain, EachMemberStartsFromTheInitialStateAndThePreviousFinalState) {
  Engine engine;
  const auto writes = [](const std::string& id, const std::string& key) {
    return member(id, proposal("[" + state_write("w", key, R"(")" + id + R"(")") + "]"));
  };
  const WorkflowChainResult chain =
      chain_of(engine, {writes("one", "a"), writes("two", "b"), writes("three", "a")}, state_of(R"({"seed":0,"b":0})"));
  ASSERT_EQ(chain.results.size(), 3u);
  const JsonMap& second = chain.results[1].final_state;
  EXPECT_EQ(value_in(second, "seed"), Json(0));
  EXPECT_EQ(value_in(second, "a"), Json("one"));
  EXPECT_EQ(value_in(second, "b"), Json("two"));
  const JsonMap& third = chain.results[2].final_state;
  EXPECT_EQ(value_in(third, "a"), Json("three"));
  EXPECT_EQ(value_in(third, "b"), Json("two"));
}

}  // namespace chain_test
