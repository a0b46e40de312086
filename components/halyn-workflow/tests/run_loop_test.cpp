// The run loop: how a run ends, edge choice, the nesting bound, stage
// time-outs, compensation, the approval pause and resume, and its log.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "engine_fixture.hpp"
#include "halyn/core/log.hpp"

namespace run_loop_test {

using namespace engine_fixture;
using halyn_testing::Gate;
using halyn_testing::ScriptedTool;
using halyn_workflow::StageStatus;

const std::string kCall = proposal("[" + tool_call("a1", "t") + "]");

TEST(RunLoop, EndsAsTheGraphAndItsBoundsSay) {
  struct Case {
    std::string name;
    std::string document;
    // The status, or the error text.
    std::string outcome;
    std::vector<std::string> stages;
    std::size_t tool_calls;
  };
  const std::vector<Case> cases = {
      {"one stage, no edges", workflow_text({stage("s", kCall)}), "completed", {"s"}, 1},
      {"a cycle stops at max_iterations",
       workflow_text({stage("s", kCall), stage("b", kCall)}, {edge("s", "b"), edge("b", "s")}, R"(,"max_iterations":5)"),
       "cycle limit reached after 5 iterations", {}, 5},
      {"max_iterations 0 runs nothing", workflow_text({stage("s", kCall)}, {}, R"(,"max_iterations":0)"),
       "cycle limit reached after 0 iterations", {}, 0},
      {"an edge to a missing stage", workflow_text({stage("s", kCall)}, {edge("s", "x")}), "stage not found: 'x'", {}, 1},
      {"no start stage", workflow_text({stage("a", kCall)}), "no start stage defined", {}, 0},
      {"the first edge that holds wins",
       workflow_text({stage("s", kCall), stage("t1", kCall), stage("t2", kCall)},
                     {edge("s", "t1", R"([{"key":"n","operator":"eq","value":3.0}])"),
                      edge("s", "t2", R"([{"key":"n","operator":"gt","value":2.5}])"), edge("s", "t1")}),
       "completed", {"s", "t2"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Engine engine;
    auto run = engine.run(c.document, state_of(R"({"n":3})"));
    EXPECT_EQ(run ? status_of(*run) : run.error().message, c.outcome);
    if (run) EXPECT_EQ(stage_ids(*run), c.stages);
    EXPECT_EQ(engine.tools->calls().size(), c.tool_calls);
  }
}

// `levels` loops nested around one proposal.
std::string nested_loops(int levels) {
  std::string step = kCall;
  for (int i = 0; i < levels; ++i) step = R"({"type":"loop_until","body":)" + step + R"(,"max_iterations":1})";
  return step;
}

TEST(RunLoop, RefusesAStageNestedThirtyTwoLevels) {
  Engine engine;
  EXPECT_EQ(error_of(engine.run(workflow_text({stage("s", nested_loops(32))}))),
            "stage 's' failed: loop/foreach/sub-workflow nesting exceeds the limit of 32");
  EXPECT_TRUE(engine.tools->calls().empty());
  auto run = result_of(engine.run(workflow_text({stage("s", nested_loops(31))})));
  EXPECT_EQ(status_of(run), "completed");
  EXPECT_EQ(engine.tools->calls().size(), 1u);
}

TEST(RunLoop, NestingCountsLevelsNotStages) {
  using halyn_workflow::exceeds_nesting;
  auto step_of = [](const std::string& text) { return halyn_core::json::read<halyn_workflow::StageStep>(text).value(); };
  const std::string empty_sub = R"({"type":"sub_workflow","workflow":)" + workflow_text({}) + "}";
  const std::string deep_sub =
      R"({"type":"sub_workflow","workflow":)" + workflow_text({stage("a", kCall), stage("b", nested_loops(2))}) + "}";
  EXPECT_TRUE(exceeds_nesting(step_of(kCall), 0));
  EXPECT_FALSE(exceeds_nesting(step_of(kCall), 1));
  EXPECT_FALSE(exceeds_nesting(step_of(empty_sub), 1));
  EXPECT_TRUE(exceeds_nesting(step_of(deep_sub), 3));
  EXPECT_FALSE(exceeds_nesting(step_of(deep_sub), 4));
}

TEST(Conditions, JudgeTheStateAsTheOperatorsSay) {
  struct Case {
    std::string state;
    std::string conditions;
    bool holds;
  };
  const std::vector<Case> cases = {
      {"{}", "[]", true},
      {"{}", R"([{"key":"k","operator":"not_exists"}])", true},
      {"{}", R"([{"key":"k","operator":"exists"}])", false},
      {"{}", R"([{"key":"k","operator":"neq","value":1}])", false},
      {R"({"n":3})", R"([{"key":"n","operator":"eq","value":3.0}])", false},
      {R"({"n":3})", R"([{"key":"n","operator":"gt","value":2.5}])", true},
      {R"({"n":1})", R"([{"key":"n","operator":"neq","value":1.0}])", true},
      {R"({"s":"abc"})", R"([{"key":"s","operator":"lt","value":"abd"}])", true},
      {R"({"s":"ab"})", R"([{"key":"s","operator":"lte","value":"abc"}])", true},
      {R"({"s":"abc"})", R"([{"key":"s","operator":"gte","value":1}])", false},
      {R"({"s":"abc"})", R"([{"key":"s","operator":"approx","value":"abc"}])", false},
      {R"({"s":"abcd"})", R"([{"key":"s","operator":"contains","value":"bc"}])", true},
      {R"({"s":["bc"]})", R"([{"key":"s","operator":"contains","value":"bc"}])", false},
      {R"({"o":{"a":1,"b":2}})", R"([{"key":"o","value":{"b":2,"a":1}}])", true},
      {R"({"n":1})", R"([{"key":"m","operator":"lt","value":5}])", false},
      {R"({"n":1})", R"([{"key":"n","operator":"exists"},{"key":"n","operator":"gt","value":1}])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state + " " + c.conditions);
    auto conditions = halyn_core::json::read<std::vector<halyn_ir::Precondition>>(c.conditions).value();
    EXPECT_EQ(halyn_workflow::check_conditions(conditions, state_of(c.state)), c.holds);
  }
}

// The stage "fetch" calls "slow", which waits for the test; the tool
// declares the key "late" it would write.
TEST(StageTimeout, AnswersAtTheDeadlineWhileTheToolIsStillHeld) {
  const std::string slow = proposal("[" + tool_call("a1", "slow", R"({"late":true})") + "]");
  const std::string limit = R"(,"timeout_ms":50)";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a proposal stage", stage("fetch", slow, limit)},
      {"a for-each body",
       stage("fetch", R"({"type":"for_each","items_from":"items","body":)" + slow + "}", limit)},
      {"inside a sub-workflow",
       stage("fetch", R"({"type":"sub_workflow","workflow":)" + workflow_text({stage("s", slow)}) + "}", limit)},
  };
  for (const auto& [name, fetch] : cases) {
    SCOPED_TRACE(name);
    Engine engine;
    auto gate = std::make_shared<Gate>();
    engine.tools->script("slow", ScriptedTool{.hold = gate, .output = Json("late"), .state_changes = state_of(R"({"late":true})")});
    auto run = result_of(engine.run(workflow_text({fetch}, {}, "", "fetch"), state_of(R"({"items":["a"]})")));
    // Only now may the tool answer: the run returned while it was held.
    gate->open();
    finish_abandoned(engine);

    EXPECT_EQ(status_of(run), "failed");
    ASSERT_EQ(run.stages.size(), 1u);
    EXPECT_EQ(run.stages[0].error, "stage 'fetch' timed out after 50ms");
    EXPECT_EQ(value_in(run.final_state, "stage.fetch.succeeded"), Json(false));
    EXPECT_EQ(value_in(run.final_state, "stage.fetch.error"), Json("stage 'fetch' timed out after 50ms"));
    EXPECT_EQ(value_in(run.final_state, "late"), Json("<absent>"));
    EXPECT_EQ(engine.tools->calls().size(), 1u);
  }
}

TEST(StageTimeout, ALimitPastTheClockRunsUnbounded) {
  Engine engine;
  const std::string limit = ",\"timeout_ms\":" + std::to_string(std::numeric_limits<std::uint64_t>::max());
  auto run = result_of(engine.run(workflow_text({stage("s", kCall, limit)})));
  EXPECT_EQ(status_of(run), "completed");
  EXPECT_EQ(value_in(run.final_state, "stage.s.answer"), Json("\"t done\""));
}

TEST(Compensation, UndoesCompletedStagesLastFirst) {
  auto undo = [](const std::string& tool) {
    return R"(,"compensation":{"type":"proposal","proposal":{"id":"u","actions":[)" + tool_call("u1", tool) + "]}}";
  };
  const std::string fail = proposal("[" + tool_call("a1", "boom") + "]");
  auto chain = [&](const std::string& a, const std::string& c) {
    return workflow_text({stage("s", kCall, a), stage("b", kCall), stage("c", kCall, c), stage("d", fail)},
                         {edge("s", "b"), edge("b", "c"), edge("c", "d")});
  };
  struct Case {
    std::string name;
    std::string document;
    std::string status;
    // for_stage_id:status:error of each record.
    std::vector<std::string> records;
  };
  const std::vector<Case> cases = {
      {"both undos succeed", chain(undo("undo_a"), undo("undo_c")), "compensated",
       {"c:succeeded:", "s:succeeded:"}},
      {"c's undo fails", chain(undo("undo_a"), undo("undo_fails")), "partially_compensated",
       {"c:failed:stage 'proposal' failed: no", "s:succeeded:"}},
      {"nothing compensable", chain("", ""), "failed", {}},
      {"a stage_ref to a missing stage",
       chain(undo("undo_a"), R"(,"compensation":{"type":"stage_ref","stage_id":"zz"})"), "partially_compensated",
       {"c:failed:stage not found: 'zz'", "s:succeeded:"}},
      {"a stage_ref runs the stage's step", chain(R"(,"compensation":{"type":"stage_ref","stage_id":"b"})", ""),
       "compensated", {"s:succeeded:"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Engine engine;
    engine.tools->script("boom", ScriptedTool{.failure = "kaput"});
    engine.tools->script("undo_fails", ScriptedTool{.failure = "no"});
    auto run = result_of(engine.run(c.document));
    EXPECT_EQ(status_of(run), c.status);
    std::vector<std::string> records;
    for (const auto& r : run.compensations) {
      records.push_back(r.for_stage_id + ":" + (r.status == StageStatus::succeeded ? "succeeded" : "failed") + ":" +
                        r.error.value_or(""));
    }
    EXPECT_EQ(records, c.records);
    EXPECT_EQ(run.stages.back().error, "stage 'proposal' failed: kaput");
    EXPECT_EQ(value_in(run.final_state, "stage.d.succeeded"), Json(false));
  }
}

const std::string kGate =
    R"({"type":"approval","prompt":"ok?","fields":[{"name":"choice","required":true},)"
    R"({"name":"level","field_type":"options","options":["low","high"]}],"output_key":"appr"})";

TEST(Approval, PausesAtTheGateAndResumesToTheEnd) {
  Engine engine;
  auto paused_run = result_of(engine.run(workflow_text({stage("s", kCall), stage("g", kGate)}, {edge("s", "g")})));
  EXPECT_EQ(status_of(paused_run), "paused");
  EXPECT_EQ(stage_ids(paused_run), std::vector<std::string>{"s"});
  ASSERT_TRUE(paused_run.paused);
  const auto& paused = *paused_run.paused;
  EXPECT_EQ(paused.run_id.size(), 32u);
  EXPECT_EQ(paused.run_id.find('-'), std::string::npos);
  EXPECT_EQ(paused.paused_stage_id, "g");
  EXPECT_EQ(paused.iterations, 2u);
  EXPECT_EQ(paused.completed_stage_ids, std::vector<std::string>{"s"});
  EXPECT_EQ(paused.created_at, paused_run.timestamp);
  EXPECT_EQ(paused.prior_duration_ms, paused_run.duration_ms);

  auto run = result_of(engine.resume(paused, state_of(R"({"choice":"x"})")));
  EXPECT_EQ(status_of(run), "completed");
  EXPECT_EQ(run.duration_ms, paused.prior_duration_ms);
  EXPECT_EQ(stage_ids(run), (std::vector<std::string>{"s", "g"}));
  const auto& last = run.stages.back();
  EXPECT_EQ(last.status, StageStatus::succeeded);
  EXPECT_EQ(last.duration_ms, 0.0);
  EXPECT_EQ(halyn_core::json::write(last.output), R"({"type":"approval","response":{"choice":"x"}})");
  EXPECT_EQ(value_in(run.final_state, "appr"), Json::parse(R"({"choice":"x"})"));
  EXPECT_EQ(value_in(run.final_state, "appr.choice"), Json("x"));
  EXPECT_EQ(value_in(run.final_state, "stage.g.answer"), Json(R"({"choice":"x"})"));
  EXPECT_EQ(value_in(run.final_state, "stage.g.succeeded"), Json(true));
}

TEST(Approval, ResumeGoesOnWithTheSavedCounters) {
  Engine engine;
  auto document = workflow_text({stage("s", kCall), stage("g", kGate), stage("t", kCall)},
                                {edge("s", "g"), edge("g", "t", R"([{"key":"appr.level","operator":"eq","value":"high"}])")},
                                R"(,"max_iterations":3,"goal":"g1")");
  auto paused = result_of(engine.run(document)).paused.value();
  auto run = result_of(engine.resume(paused, state_of(R"({"choice":"y","level":"high","zz":1})")));
  EXPECT_EQ(stage_ids(run), (std::vector<std::string>{"s", "g", "t"}));
  EXPECT_EQ(value_in(run.final_state, "stage.g.answer"), Json(R"({"choice":"y","level":"high","zz":1})"));
  EXPECT_EQ(value_in(run.final_state, "goal"), Json("g1"));
  // The gate's visit counted: a fourth visit would pass the bound.
  paused.workflow.max_iterations = 2;
  EXPECT_EQ(error_of(engine.resume(paused, state_of(R"({"choice":"y","level":"high"})"))),
            "cycle limit reached after 2 iterations");
}

TEST(Approval, ResumeChecksTheRecordThenTheResponseInOrder) {
  Engine engine;
  const auto paused = result_of(engine.run(workflow_text({stage("s", kCall), stage("g", kGate)}, {edge("s", "g")})))
                          .paused.value();
  auto with_key = [&](const std::string& key) {
    auto p = paused;
    std::get<halyn_workflow::ApprovalStep>(p.workflow.stages[1].step).output_key = key;
    return p;
  };
  auto at_stage = [&](const std::string& id) {
    auto p = paused;
    p.paused_stage_id = id;
    return p;
  };
  struct Case {
    std::string name;
    halyn_workflow::PausedWorkflow record;
    std::string response;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"stage missing", at_stage("nope"), R"({"choice":1})", "invalid resume: paused stage 'nope' not found in workflow"},
      {"not a gate", at_stage("s"), "{}", "invalid resume: stage 's' is not an approval gate"},
      {"blank output key", with_key(" "), "{}", "invalid resume: approval stage 'g' has empty output_key"},
      {"the goal key", with_key("goal"), "{}",
       "invalid resume: approval output_key 'goal' is reserved (it is the drift anchor)"},
      {"required field null", paused, R"({"choice":null,"level":3})",
       "invalid approval input: required field 'choice' is missing"},
      {"not one of the options", paused, R"({"choice":"x","level":3})",
       R"(invalid approval input: field 'level' value 3 is not one of ["low", "high"])"},
      {"a string not among the options", paused, R"({"choice":"x","level":"mid"})",
       R"(invalid approval input: field 'level' value "mid" is not one of ["low", "high"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(engine.resume(c.record, state_of(c.response))), c.error);
  }
  // The refused attempts changed nothing: the same record resumes.
  EXPECT_EQ(status_of(result_of(engine.resume(paused, state_of(R"({"choice":"x","level":"low"})")))), "completed");
}

TEST(Approval, AGateWithABlankKeyEndsTheRun) {
  Engine engine;
  auto gate = R"({"type":"approval","prompt":"p","output_key":"  "})";
  EXPECT_EQ(error_of(engine.run(workflow_text({stage("s", gate)}))),
            "stage 's' failed: approval stage has empty output_key");
}

TEST(RunLog, EachEventAtItsLevelWithItsFields) {
  halyn_core::log::ScopedCapture capture;
  const std::string failing_undo =
      R"(,"compensation":{"type":"proposal","proposal":{"id":"u","actions":[)" + tool_call("u1", "boom") + "]}}";
  {
    Engine engine;
    engine.tools->script("boom", ScriptedTool{.failure = "kaput"});
    auto failed = result_of(engine.run(workflow_text(
        {stage("s", kCall, failing_undo), stage("f", proposal("[" + tool_call("a1", "boom") + "]"))},
        {edge("s", "f")})));
    EXPECT_EQ(status_of(failed), "partially_compensated");
    auto paused = result_of(engine.run(workflow_text({stage("g", kGate)}, {}, "", "g"))).paused.value();
    EXPECT_TRUE(engine.resume(paused, state_of(R"({"choice":"x"})")));
    EXPECT_TRUE(engine.run(workflow_text({stage("s", kCall)})));
  }
  using halyn_core::log::Level;
  struct Expected {
    Level level;
    std::string message;
    std::string fields;
  };
  const std::vector<Expected> expected = {
      {Level::debug, "executing stage", R"({"iteration":1,"name":"Stage s","stage":"s"})"},
      {Level::info, "stage succeeded", R"(["duration_ms","stage"])"},
      {Level::warn, "stage failed, running compensation", R"({"error":"stage 'proposal' failed: kaput","stage":"f"})"},
      {Level::debug, "taking edge", R"({"from":"s","to":"f"})"},
      {Level::info, "workflow completed", R"({"stages_executed":1,"workflow":"flow"})"},
      {Level::info, "workflow paused at approval gate", R"(["run_id","stage"])"},
      {Level::debug, "running compensation", R"({"stage":"s"})"},
      {Level::warn, "compensation failed", R"({"error":"stage 'proposal' failed: kaput","stage":"s"})"},
      {Level::info, "approval resumed", R"(["run_id","stage"])"},
      {Level::info, "workflow completed (terminal approval gate)", R"({"workflow":"flow"})"},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.message);
    auto events = capture.sink().find("halyn_workflow::engine", e.message);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].level, e.level);
    Json fields = Json::object();
    Json names = Json::array();
    for (const auto& f : events[0].fields) {
      fields[f.name] = f.value;
      names.push_back(f.name);
    }
    const Json want = Json::parse(e.fields);
    if (want.is_array()) {
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, want);
    } else {
      EXPECT_EQ(fields, want);
    }
  }
  EXPECT_EQ(capture.sink().find("halyn_workflow::engine", "workflow paused at approval gate").size(), 1u);
  EXPECT_EQ(capture.sink().find("halyn_workflow::engine", "approval resumed").size(), 1u);
}

}  // namespace run_loop_test
