#include "halyn/verify/plan_check.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "proposal_fixture.hpp"

namespace halyn_verify::plan_check {
namespace {

using halyn_verify::testing::read_error;
using halyn_verify::testing::read_ok;
using ::testing::HasSubstr;

TEST(CheckPlan, Table) {
  struct Case {
    const char* request;
    const char* report;
  };
  const Case cases[] = {
      {"{}", R"({"valid":true,"defects":[],"final_state":[]})"},
      {R"({"initial":["a"],"steps":[{"id":"s1","preconditions":["b"],"add_effects":["c"]}]})",
       R"({"valid":false,"defects":[{"kind":"unmet_precondition","step":"s1","fact":"b","explanation":"step 's1' requires 'b', which is not established by the preceding steps"}],"final_state":["a","c"]})"},
      {R"({"initial":["a"],"steps":[{"id":"s1","del_effects":["a"],"add_effects":["a"]}],"goal":["a"]})",
       R"({"valid":true,"defects":[],"final_state":["a"]})"},
      {R"({"initial":["a"],"steps":[{"id":"s1","del_effects":["a","z"]},{"id":"s2","preconditions":["a","a"]}],"goal":["a"]})",
       R"({"valid":false,"defects":[)"
       R"({"kind":"unmet_precondition","step":"s2","fact":"a","explanation":"step 's2' requires 'a', which is not established by the preceding steps"},)"
       R"({"kind":"unmet_precondition","step":"s2","fact":"a","explanation":"step 's2' requires 'a', which is not established by the preceding steps"},)"
       R"({"kind":"goal_not_achieved","fact":"a","explanation":"goal fact 'a' does not hold after the plan finishes"}],"final_state":[]})"},
      {R"({"initial":["b","a","a"]})", R"({"valid":true,"defects":[],"final_state":["a","b"]})"},
      {R"({"initial":["Done"],"goal":["done"]})",
       R"({"valid":false,"defects":[{"kind":"goal_not_achieved","fact":"done","explanation":"goal fact 'done' does not hold after the plan finishes"}],"final_state":["Done"]})"},
      {R"({"steps":[{"id":"s","description":"extra","add_effects":["x"]}],"note":1})",
       R"({"valid":true,"defects":[],"final_state":["x"]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(halyn_core::json::write(check_plan(read_ok<PlanCheckRequest>(c.request))), c.report) << c.request;
  }
}

TEST(PlanCheckRequest, ReaderRefusals) {
  EXPECT_THAT(read_error<PlanCheckRequest>(R"({"steps":[{"preconditions":[]}]})"), HasSubstr("missing field `id`"));
  EXPECT_THAT(read_error<PlanCheckRequest>(R"({"goal":[],"goal":[]})"), HasSubstr("duplicate field `goal`"));
  EXPECT_THAT(read_error<PlanCheckRequest>(R"({"steps":[{"id":"s","id":"t"}]})"), HasSubstr("duplicate field `id`"));
  EXPECT_THAT(read_error<PlanCheckRequest>(R"({"initial":[1]})"), HasSubstr("invalid type"));
}

}  // namespace
}  // namespace halyn_verify::plan_check
