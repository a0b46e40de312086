// The proposal, sub-workflow and deliver steps, what a proposal's state
// changes do to the run's state, and item texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine_core.hpp"
#include "engine_fixture.hpp"

namespace stage_steps_test {

using namespace engine_fixture;
using halyn_testing::Gate;
using halyn_testing::ScriptedTool;

TEST(ProposalStep, AnswersTheLastOutputAndSetsWhatItWrote) {
  struct Case {
    std::string name;
    std::string actions;
    std::string answer;
    std::string k;
  };
  const std::vector<Case> cases = {
      {"a tool's string output keeps its quotes", "[" + tool_call("a1", "t") + "]", R"("ok")", "\"<absent>\""},
      {"no actions", "[]", "", "\"<absent>\""},
      {"a state write", "[" + state_write("w", "k", R"({"b":[1,2]})") + "]", R"("written: k")", R"({"b":[1,2]})"},
      {"an assertion that holds",
       R"([{"id":"a","type":"assertion","parameters":{"key":"nothing"}}])",
       R"({"asserted":"nothing","value":null})", "\"<absent>\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Engine engine;
    engine.tools->script("t", ScriptedTool{.output = Json("ok")});
    auto run = result_of(engine.run(workflow_text({stage("s", proposal(c.actions))})));
    EXPECT_EQ(value_in(run.final_state, "stage.s.answer"), Json(c.answer));
    EXPECT_EQ(halyn_core::json::write(value_in(run.final_state, "k")), c.k);
    ASSERT_EQ(run.stages.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<halyn_workflow::StageOutput::Proposal>(run.stages[0].output));
  }
}

TEST(ProposalStep, FailsWithEveryActionErrorJoined) {
  Engine engine;
  engine.tools->script("x", ScriptedTool{.failure = "x"});
  engine.tools->script("y", ScriptedTool{.failure = "y"});
  // Skipping a failure keeps the next action running.
  const std::string skip = R"(,"failure_behavior":"skip"})";
  std::string x = tool_call("a1", "x");
  std::string y = tool_call("a2", "y");
  x.replace(x.size() - 1, 1, skip);
  y.replace(y.size() - 1, 1, skip);
  auto run = result_of(engine.run(workflow_text({stage("s", proposal("[" + x + "," + y + "]"))})));
  EXPECT_EQ(status_of(run), "failed");
  EXPECT_EQ(run.stages[0].error, "stage 'proposal' failed: x; y");
  EXPECT_EQ(halyn_core::json::write(run.stages[0].output), R"({"type":"empty"})");
  // An assertion that does not hold fails its action.
  auto asserted = result_of(engine.run(workflow_text(
      {stage("s", proposal(R"([{"id":"a","type":"assertion","parameters":{"key":"k","expected":1}}])"))})));
  EXPECT_EQ(asserted.stages[0].error, "stage 'proposal' failed: assertion failed: state['k'] = Null, expected Number(1)");
}

halyn_ir::ActionResult changes(const std::string& state_changes) {
  halyn_ir::ActionResult result;
  result.status = halyn_ir::ActionStatus::succeeded;
  result.state_changes = state_of(state_changes);
  return result;
}

// A deleted key leaves the run's state: the run must not keep a value the
// action removed, or later conditions act on it.
TEST(ProposalStep, ADeletedKeyLeavesTheState) {
  struct Case {
    std::string name;
    std::vector<std::string> results;
    std::string state;
  };
  const std::vector<Case> cases = {
      {"set, delete and a plain value",
       {R"({"k1":{"op":"set","value":1},"k2":{"op":"delete"},"k3":5})"}, R"({"k1":1,"k3":5})"},
      {"a later set wins", {R"({"k2":{"op":"delete"}})", R"({"k2":{"op":"set","value":7}})"}, R"({"k2":7})"},
      {"a later delete wins", {R"({"k2":{"op":"set","value":7}})", R"({"k2":{"op":"delete"}})"}, "{}"},
      {"a set without a value sets null", {R"({"k2":{"op":"set"}})"}, R"({"k2":null})"},
      {"an object that is no mutation is put unchanged", {R"({"k2":{"op":"move"}})"}, R"({"k2":{"op":"move"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    halyn_ir::ProposalResult result;
    for (const auto& r : c.results) result.results.push_back(changes(r));
    JsonMap state = state_of(R"({"k2":"old"})");
    halyn_workflow::detail::proposal_updates(result).apply_to(state);
    EXPECT_EQ(halyn_core::json::to_value(state), Json::parse(c.state));
  }
}

TEST(ProposalStep, ARemovalTakesTheEdgeOnTheKeysAbsence) {
  halyn_ir::ProposalResult result;
  result.results.push_back(changes(R"({"k2":{"op":"delete"},"goal":"changed"})"));
  auto workflow = workflow_of(workflow_text({stage("s", proposal("[]")), stage("t", proposal("[]"))},
                                            {edge("s", "t", R"([{"key":"k2","operator":"not_exists"}])")}));
  JsonMap state = state_of(R"({"k2":"old","goal":"kept"})");
  halyn_workflow::detail::proposal_updates(result).apply_to(state);
  EXPECT_EQ(halyn_workflow::next_stage(workflow, "s", state), "t");
}

TEST(SubWorkflowStep, RunsOnAnEmptyStateAndAnswersTheLastSummary) {
  const std::string gate = R"({"type":"approval","prompt":"p","output_key":"o"})";
  auto sub = [](const std::string& inner) {
    return R"({"type":"sub_workflow","workflow":)" + inner + "}";
  };
  auto inner = [](const std::string& stage_text) {
    std::string text = workflow_text({stage_text});
    return R"({"id":"inner",)" + text.substr(1 + std::string(R"("id":"wf",)").size());
  };
  struct Case {
    std::string name;
    std::string step;
    std::string answer_or_error;
  };
  const std::vector<Case> cases = {
      {"completes", sub(inner(stage("s", proposal("[" + tool_call("a1", "t") + "]")))), R"("t done")"},
      {"pauses", sub(inner(stage("s", gate))),
       "approval gates inside sub-workflows are not yet supported (stage 'inner')"},
      {"fails", sub(inner(stage("s", proposal("[" + tool_call("a1", "x") + "]")))),
       "stage 'sub_workflow' failed: sub-workflow failed"},
      {"ends with an error", sub(R"({"id":"e","name":"e","start":"nope","stages":[],"edges":[]})"),
       "no start stage defined"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Engine engine;
    engine.tools->script("x", ScriptedTool{.failure = "x"});
    auto run = result_of(engine.run(workflow_text({stage("s", c.step)}), state_of(R"({"n":1})")));
    if (status_of(run) == "completed") {
      EXPECT_EQ(value_in(run.final_state, "stage.s.answer"), Json(c.answer_or_error));
      EXPECT_EQ(value_in(run.final_state, "stage.s.succeeded"), Json(true));
    } else {
      EXPECT_EQ(run.stages[0].error, c.answer_or_error);
    }
  }
}

// A deliver step with `sinks` (each a proposal id and its tools) and
// `extra` members; each sink's tool gets the parameter "text".
std::string deliver(const std::vector<std::pair<std::string, std::vector<std::string>>>& sinks,
                    const std::string& extra = "") {
  std::string text = R"({"type":"deliver","sinks":[)";
  for (std::size_t i = 0; i < sinks.size(); ++i) {
    text += std::string(i ? "," : "") + R"({"id":")" + sinks[i].first + R"(","actions":[)";
    for (std::size_t j = 0; j < sinks[i].second.size(); ++j) {
      text += std::string(j ? "," : "") + R"({"id":"a)" + std::to_string(j) + R"(","type":"tool_call","tool":")" +
              sinks[i].second[j] + R"(","parameters":{"text":"<{{payload}}>"},"failure_behavior":"skip"})";
    }
    text += "]}";
  }
  return text + "]" + extra + "}";
}

std::vector<std::string> sink_records(const halyn_workflow::StageOutput& output) {
  std::vector<std::string> records;
  if (const auto* d = std::get_if<halyn_workflow::StageOutput::Deliver>(&output)) {
    for (const auto& r : d->results) {
      records.push_back(r.sink_id + ":" + (r.ok ? "ok" : "failed") + ":" + r.error.value_or("-") +
                        (r.result ? "" : ":no result"));
    }
  }
  return records;
}

TEST(DeliverStep, FansThePayloadOutToEverySink) {
  struct Case {
    std::string name;
    std::string step;
    // The answer, or the stage's error.
    std::string outcome;
    std::vector<std::string> records;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases = {
      {"no sinks", deliver({}), "delivered to 0/0 sink(s)", {}, {}},
      {"every sink fails", deliver({{"a", {"x", "y"}}, {"b", {"z"}}}),
       "stage 'd' failed: all 2 delivery sink(s) failed: a: x; y; b: z", {"a:failed:x; y", "b:failed:z"},
       {"<{{payload}}>", "<{{payload}}>", "<{{payload}}>"}},
      {"one of two fails", deliver({{"a", {"x"}}, {"b", {"t"}}}, R"(,"payload_key":"p")"), "delivered to 1/2 sink(s)",
       {"a:failed:x", "b:ok:-"}, {R"(<{"v":1}>)", R"(<{"v":1}>)"}},
      {"a missing payload key", deliver({{"a", {"t"}}}, R"(,"payload_key":"nope")"), "delivered to 1/1 sink(s)",
       {"a:ok:-"}, {"<>"}},
      {"a string payload", deliver({{"a", {"t"}}}, R"(,"payload_key":"s")"), "delivered to 1/1 sink(s)", {"a:ok:-"},
       {"<say \"hi\">"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Engine engine;
    for (std::string tool : {"x", "y", "z"}) engine.tools->script(tool, ScriptedTool{.failure = tool});
    auto run = result_of(engine.run(workflow_text({stage("d", c.step)}, {}, "", "d"), state_of(R"({"p":{"v":1},"s":"say \"hi\""})")));
    const auto& result = run.stages.at(0);
    if (result.error) {
      EXPECT_EQ(*result.error, c.outcome);
    } else {
      EXPECT_EQ(value_in(run.final_state, "stage.d.answer"), Json(c.outcome));
      EXPECT_EQ(value_in(run.final_state, "stage.d.delivered_count"),
                Json(std::ranges::count_if(c.records, [](const auto& r) { return r.find(":ok:") != std::string::npos; })));
      EXPECT_EQ(value_in(run.final_state, "stage.d.failed_count"),
                Json(std::ranges::count_if(c.records, [](const auto& r) { return r.find(":failed:") != std::string::npos; })));
    }
    EXPECT_EQ(sink_records(result.output), c.records);
    std::vector<std::string> texts;
    for (const auto& call : engine.tools->calls()) texts.push_back(call.parameters.at("text").get<std::string>());
    std::ranges::sort(texts);
    auto want = c.texts;
    std::ranges::sort(want);
    EXPECT_EQ(texts, want);
  }
}

TEST(DeliverStep, ATimeOutKeepsTheSinksThatFinished) {
  Engine engine;
  auto gate = std::make_shared<Gate>();
  engine.tools->script("slow", ScriptedTool{.hold = gate, .output = Json("late")});
  auto run = result_of(engine.run(
      workflow_text({stage("d", deliver({{"a", {"t"}}, {"b", {"slow"}}, {"c", {"t"}}}), R"(,"timeout_ms":50)")}, {},
                    "", "d")));
  gate->open();
  finish_abandoned(engine);
  ASSERT_EQ(run.stages.size(), 1u);
  EXPECT_EQ(run.stages[0].error, "stage 'd' timed out after 50ms");
  EXPECT_EQ(sink_records(run.stages[0].output), std::vector<std::string>{"a:ok:-"});
}

TEST(RenderItem, GivesAStringsTextAndAnyOtherValuesJson) {
  using halyn_workflow::render_item;
  EXPECT_EQ(render_item(Json("a \"b\"")), "a \"b\"");
  EXPECT_EQ(render_item(Json(12)), "12");
  EXPECT_EQ(render_item(Json::parse(R"({"b":1,"a":[true,null]})")), R"({"a":[true,null],"b":1})");
}

}  // namespace stage_steps_test
