// The loop and for-each steps: iterations on a private copy of the state,
// items templated into their bodies, the ordered buffer and its bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine_core.hpp"
#include "engine_fixture.hpp"

namespace loop_steps_test {

using namespace engine_fixture;
using halyn_testing::ScriptedTool;

const std::string kCall = proposal("[" + tool_call("a1", "t") + "]");

// Passes the first time, then fails: it writes "mark" on the condition
// that the key is absent.
const std::string kOnce = proposal(
    R"([{"id":"mark","type":"state_write","parameters":{"key":"mark","value":1},)"
    R"("preconditions":[{"key":"mark","operator":"not_exists"}]}])");

std::string loop(const std::string& body, const std::string& until, int max) {
  return R"({"type":"loop_until","body":)" + body + R"(,"until":)" + until + R"(,"max_iterations":)" +
         std::to_string(max) + "}";
}

TEST(LoopStep, RunsUntilItsConditionsHoldOrItsBound) {
  struct Case {
    std::string name;
    std::string step;
    // "iterations/satisfied", or the stage's error.
    std::string outcome;
    std::size_t tool_calls;
  };
  const std::vector<Case> cases = {
      {"an empty until runs to the bound", loop(kCall, "[]", 2), "2/false", 2},
      {"until on the loop's own answer",
       loop(kCall, R"([{"key":"stage.s.answer","operator":"eq","value":"\"t done\""}])", 5), "1/true", 1},
      {"until on the iteration count",
       loop(kCall, R"([{"key":"stage.s.iteration","operator":"gte","value":3}])", 5), "3/true", 3},
      {"the body fails in iteration 2", loop(kOnce, "[]", 3),
       "stage 'proposal' failed: key 'mark' exists", 0},
      {"max_iterations 0", loop(kCall, "[]", 0), "stage 's' failed: loop_until requires max_iterations >= 1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Engine engine;
    auto run = result_of(engine.run(workflow_text({stage("s", c.step)})));
    ASSERT_EQ(run.stages.size(), 1u);
    const auto& result = run.stages[0];
    if (const auto* l = std::get_if<halyn_workflow::StageOutput::Loop>(&result.output)) {
      EXPECT_EQ(std::to_string(l->iterations) + "/" + (l->satisfied ? "true" : "false"), c.outcome);
      EXPECT_EQ(l->iterations_output.size(), l->iterations);
      EXPECT_EQ(value_in(run.final_state, "stage.s.iteration"), Json(l->iterations));
      EXPECT_EQ(value_in(run.final_state, "stage.s.answer"), Json("\"t done\""));
    } else {
      EXPECT_EQ(result.error, c.outcome);
      // A failed loop leaves none of its iterations' keys.
      EXPECT_EQ(value_in(run.final_state, "stage.s.iteration"), Json("<absent>"));
    }
    EXPECT_EQ(engine.tools->calls().size(), c.tool_calls);
  }
}

// The loop's copy of the state takes a body's removal, and so do its updates.
TEST(LoopStep, RemovalsReachTheNextIterationAndTheRun) {
  using halyn_workflow::detail::StateUpdates;
  JsonMap working = state_of(R"({"k":1,"j":1})");
  StateUpdates loop_updates;
  StateUpdates first;
  first.set("j", Json(2));
  StateUpdates second;
  second.remove("k");
  second.remove("j");
  for (const auto* body : {&first, &second}) {
    body->apply_to(working);
    loop_updates.merge(*body);
  }
  EXPECT_EQ(halyn_core::json::to_value(working), Json::object());
  JsonMap run = state_of(R"({"k":1,"j":1,"other":3})");
  loop_updates.apply_to(run);
  EXPECT_EQ(halyn_core::json::to_value(run), Json::parse(R"({"other":3})"));
}

std::string for_each(const std::string& body, const std::string& extra = "") {
  return R"({"type":"for_each","items_from":"items","body":)" + body + extra + "}";
}

std::string call_with(const std::string& tool, const std::string& text) {
  return proposal(R"([{"id":"a1","type":"tool_call","tool":")" + tool + R"(","parameters":{"v":")" + text + R"("}}])");
}

std::vector<std::string> call_texts(const Engine& engine) {
  std::vector<std::string> texts;
  for (const auto& call : engine.tools->calls()) texts.push_back(call.parameters.at("v").get<std::string>());
  return texts;
}

TEST(ForEachStep, TemplatesEveryItemIntoItsBody) {
  struct Case {
    std::string name;
    std::string items;
    std::string text;
    std::vector<std::string> texts;
    std::vector<std::string> item_keys;
  };
  const std::vector<Case> cases = {
      {"item and index", R"(["a","x"])", "{{item}}-{{index}}", {"a-0", "x-1"}, {"a", "x"}},
      {"an item that is the index placeholder", R"(["{{index}}","{{index}}"])", "{{item}}", {"0", "1"},
       {"{{index}}", "{{index}}"}},
      {"an object item", R"([{"b":1,"a":"z"}])", "{{item}}", {R"({"a":"z","b":1})"}, {R"({"a":"z","b":1})"}},
      {"a number item", "[7]", "{{item}}", {"7"}, {"7"}},
      {"a missing key", "null", "{{item}}", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Engine engine;
    JsonMap state;
    if (c.items != "null") state.emplace("items", Json::parse(c.items));
    auto run = result_of(engine.run(workflow_text({stage("f", for_each(call_with("t", c.text)))}, {}, "", "f"), state));
    EXPECT_EQ(call_texts(engine), c.texts);
    EXPECT_EQ(value_in(run.final_state, "stage.f.answer"), Json(std::to_string(c.texts.size()) + " item(s) processed"));
    EXPECT_EQ(value_in(run.final_state, "foreach.f.count"), Json(c.texts.size()));
    for (std::size_t i = 0; i < c.item_keys.size(); ++i) {
      EXPECT_EQ(value_in(run.final_state, "foreach.f." + std::to_string(i) + ".item"), Json(c.item_keys[i]));
      EXPECT_EQ(value_in(run.final_state, "foreach.f." + std::to_string(i) + ".answer"), Json("\"t done\""));
    }
    const auto& each = std::get<halyn_workflow::StageOutput::ForEach>(run.stages.at(0).output);
    EXPECT_EQ(each.items, c.item_keys);
    EXPECT_EQ(each.outputs.size(), c.item_keys.size());
  }
}

// Proposals over one state store run one at a time, whatever the buffer
// allows (the buffer's bound is shown in ordered_buffer_test.cpp): every
// setting answers in item order.
TEST(ForEachStep, AnswersInItemOrderWhateverItsConcurrency) {
  for (std::uint64_t max_concurrent : {0, 1, 3, 16}) {
    SCOPED_TRACE(max_concurrent);
    Engine engine;
    auto run = result_of(engine.run(
        workflow_text({stage("f", for_each(call_with("t", "{{index}}"),
                                           ",\"max_concurrent\":" + std::to_string(max_concurrent)))},
                      {}, "", "f"),
        state_of(R"({"items":[0,1,2,3,4]})")));
    EXPECT_EQ(call_texts(engine), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    const auto& each = std::get<halyn_workflow::StageOutput::ForEach>(run.stages.at(0).output);
    EXPECT_EQ(each.items, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    EXPECT_EQ(each.outputs.size(), 5u);
  }
}

TEST(ForEachStep, TheLowestFailingItemDecidesAfterAllRan) {
  for (std::string extra : {"", R"(,"max_concurrent":3)"}) {
    SCOPED_TRACE(extra);
    Engine engine;
    engine.tools->script("bad_b", ScriptedTool{.failure = "b"});
    engine.tools->script("bad_a", ScriptedTool{.failure = "a"});
    auto run = result_of(engine.run(workflow_text({stage("f", for_each(call_with("{{item}}", "v"), extra))}, {}, "", "f"),
                                    state_of(R"({"items":["ok","bad_a","bad_b"]})")));
    EXPECT_EQ(run.stages.at(0).error, "stage 'proposal' failed: a");
    EXPECT_EQ(engine.tools->calls().size(), 3u);
    EXPECT_EQ(value_in(run.final_state, "foreach.f.0.item"), Json("<absent>"));
  }
}

TEST(ForEachStep, AnItemsUpdatesStayUnderItsPrefix) {
  Engine engine;
  auto run = result_of(engine.run(workflow_text({stage("s", for_each(proposal("[" + state_write("w", "k", "1") + "]")))}),
                                  state_of(R"({"items":["a"],"k":0})")));
  EXPECT_EQ(value_in(run.final_state, "foreach.s.0.state.k"), Json(1));
  EXPECT_EQ(value_in(run.final_state, "k"), Json(0));
}

// A body's removal is no value: it leaves no key under the prefix.
TEST(ForEachStep, AnItemsRemovalLeavesNoKey) {
  halyn_workflow::detail::StepOutcome outcome;
  outcome.answer = "done";
  outcome.updates.remove("k");
  outcome.updates.set("j", Json(2));
  halyn_workflow::detail::StateUpdates updates;
  halyn_workflow::detail::add_item_updates(updates, "s", 0, "a", outcome);
  JsonMap state = state_of(R"({"k":1})");
  updates.apply_to(state);
  EXPECT_EQ(halyn_core::json::to_value(state),
            Json::parse(R"({"foreach.s.0.answer":"done","foreach.s.0.item":"a","foreach.s.0.state.j":2,"k":1})"));
}

}  // namespace loop_steps_test
