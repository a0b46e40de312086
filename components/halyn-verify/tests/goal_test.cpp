#include "halyn/verify/goal.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "proposal_fixture.hpp"

namespace halyn_verify::goal {
namespace {

using halyn_verify::testing::read_error;
using halyn_verify::testing::read_ok;
using ::testing::HasSubstr;

struct Case {
  const char* condition;
  const char* inputs;
  GoalVerdict expected;
};

TEST(EvaluateGoal, Table) {
  const std::vector<Case> cases = {
      {R"({"kind":"all_of","conditions":[]})", "{}", {true, true, "no conditions (vacuously met)"}},
      {R"({"kind":"any_of","conditions":[]})", "{}", {false, true, "no conditions (vacuously unmet)"}},
      {R"({"kind":"tool_receipts_grounded"})", "{}", {false, true, "tool-receipt grounding was not gathered"}},
      {R"({"kind":"tool_receipts_grounded"})", R"({"receipts_grounded":null})",
       {false, true, "tool-receipt grounding was not gathered"}},
      {R"({"kind":"tool_receipts_grounded"})", R"({"receipts_grounded":true})",
       {true, true, "tool claims are grounded against the receipts"}},
      {R"({"kind":"tool_receipts_grounded"})", R"({"receipts_grounded":false})",
       {false, true, "tool claims are NOT grounded \u2014 hallucinated tool use detected"}},
      {R"({"kind":"plan_achieved"})", "{}", {false, true, "plan check was not gathered"}},
      {R"({"kind":"plan_achieved"})", R"({"plan_achieved":true})",
       {true, true, "plan check reports the goal facts achieved"}},
      {R"({"kind":"plan_achieved"})", R"({"plan_achieved":false})",
       {false, true, "plan check reports the goal facts are not yet achieved"}},
      {R"({"kind":"state_consistent"})", "{}", {false, true, "state consistency was not gathered"}},
      {R"({"kind":"state_consistent"})", R"({"state_consistent":true})",
       {true, true, "shared state is transactionally consistent"}},
      {R"({"kind":"state_consistent"})", R"({"state_consistent":false})",
       {false, true, "shared state is inconsistent (unresolved conflict / drift)"}},
      {R"({"kind":"model_judge","id":"j"})", R"({"model_verdicts":{"j":true}})",
       {true, false, "model judge 'j' says met (UNGROUNDED \u2014 transcript-only)"}},
      {R"({"kind":"model_judge","id":"j"})", R"({"model_verdicts":{"j":false}})",
       {false, true, "model judge 'j' says not yet met"}},
      {R"({"kind":"model_judge","id":"j"})", "{}", {false, true, "model judge 'j' returned no verdict"}},
      {R"({"kind":"all_of","conditions":[{"kind":"state_predicate","key":"k","equals":1},{"kind":"model_judge","id":"j"}]})",
       R"({"state":{"k":1},"model_verdicts":{"j":true}})", {true, false, "all 2 conditions met"}},
      {R"({"kind":"any_of","conditions":[{"kind":"model_judge","id":"j"},{"kind":"plan_achieved"}]})",
       R"({"plan_achieved":true,"model_verdicts":{"j":true}})",
       {true, true, "model judge 'j' says met (UNGROUNDED \u2014 transcript-only)"}},
      {R"({"kind":"any_of","conditions":[{"kind":"plan_achieved"},{"kind":"model_judge","id":"j"}]})",
       R"({"model_verdicts":{"j":true}})", {true, false, "model judge 'j' says met (UNGROUNDED \u2014 transcript-only)"}},
      {R"({"kind":"any_of","conditions":[{"kind":"plan_achieved"},{"kind":"command","id":"build","expect_exit":0}]})",
       R"({"plan_achieved":false})",
       {false, true,
        "none of 2 conditions met: plan check reports the goal facts are not yet achieved; command check 'build' was "
        "not run"}},
      // The first unmet child ends the evaluation: the unknown judge after it is never asked.
      {R"({"kind":"all_of","conditions":[{"kind":"plan_achieved"},{"kind":"model_judge","id":"j"}]})", "{}",
       {false, true, "plan check was not gathered"}},
      {R"({"kind":"state_predicate","key":"k","equals":1})", R"({"state":{"k":1.0}})",
       {true, true, "state['k'] == 1"}},
      {R"({"kind":"state_predicate","key":"k","equals":[1]})", R"({"state":{"k":[1.0]}})",
       {false, true, "state['k'] is [1.0], expected [1]"}},
      {R"({"kind":"state_predicate","key":"k","equals":{"b":1,"a":[true]}})", R"({"state":{"k":{"a":[true],"b":1}}})",
       {true, true, R"(state['k'] == {"a":[true],"b":1})"}},
      {R"({"kind":"state_predicate","key":"k","equals":"done"})", R"({"state":{"k":"open"}})",
       {false, true, R"(state['k'] is "open", expected "done")"}},
      {R"({"kind":"state_predicate","key":"k","equals":"done"})", "{}", {false, true, "state key 'k' is not present"}},
      {R"({"kind":"command","id":"build","expect_exit":0})", R"({"command_exits":{"build":2}})",
       {false, true, "command 'build' exited 2, expected 0"}},
      {R"({"kind":"command","id":"build","expect_exit":0})", R"({"command_exits":{"build":0}})",
       {true, true, "command 'build' exited 0"}},
      {R"({"kind":"command","id":"t","expect_exit":-2147483648})", R"({"command_exits":{"t":-1}})",
       {false, true, "command 't' exited -1, expected -2147483648"}},
      {R"({"kind":"plan_achieved","note":"x"})", R"({"plan_achieved":true,"other":1})",
       {true, true, "plan check reports the goal facts achieved"}},
  };
  for (const auto& c : cases) {
    const auto verdict = evaluate_goal(read_ok<GoalCondition>(c.condition), read_ok<GoalInputs>(c.inputs));
    EXPECT_EQ(verdict, c.expected) << c.condition << " with " << c.inputs << ": " << verdict.reason;
  }
}

TEST(GoalVerdict, WritesItsFieldsInOrder) {
  EXPECT_EQ(halyn_core::json::write(GoalVerdict{false, true, "plan check was not gathered"}),
            R"({"met":false,"grounded":true,"reason":"plan check was not gathered"})");
}

TEST(GoalReaders, RefuseWhatDoesNotFit) {
  EXPECT_THAT(read_error<GoalCondition>(R"({"kind":"nope"})"),
              HasSubstr("unknown variant `nope`, expected one of `all_of`, `any_of`, `tool_receipts_grounded`, "
                        "`plan_achieved`, `state_consistent`, `state_predicate`, `command`, `model_judge`"));
  EXPECT_THAT(read_error<GoalCondition>(R"({"id":"j"})"), HasSubstr("missing field `kind`"));
  EXPECT_THAT(read_error<GoalCondition>(R"({"kind":"state_predicate","key":"k"})"),
              HasSubstr("missing field `equals`"));
  EXPECT_THAT(read_error<GoalCondition>(R"({"kind":"command","id":"b","expect_exit":2147483648})"),
              HasSubstr("invalid value: integer `2147483648`, expected i32"));
  EXPECT_THAT(read_error<GoalCondition>(R"({"kind":"command","id":"b","expect_exit":1.0})"),
              HasSubstr("invalid type"));
  EXPECT_THAT(read_error<GoalCondition>(R"({"kind":"all_of","conditions":[{"kind":"model_judge"}]})"),
              HasSubstr("missing field `id`"));
  EXPECT_THAT(read_error<GoalInputs>(R"({"plan_achieved":true,"plan_achieved":false})"),
              HasSubstr("duplicate field `plan_achieved`"));
  EXPECT_THAT(read_error<GoalInputs>(R"({"command_exits":{"b":-2147483649}})"),
              HasSubstr("invalid value: integer `-2147483649`, expected i32"));
  EXPECT_THAT(read_error<GoalCondition>(R"({"kind":"model_judge","id":"a","id":"b"})"),
              HasSubstr("duplicate field `id`"));
  EXPECT_THAT(read_error<GoalCondition>(R"({"kind":"plan_achieved","kind":"plan_achieved"})"),
              HasSubstr("duplicate field `kind`"));
  EXPECT_EQ(read_error<GoalCondition>(R"({"kind":"plan_achieved","note":"x"})"), "<ok>");
}

}  // namespace
}  // namespace halyn_verify::goal
