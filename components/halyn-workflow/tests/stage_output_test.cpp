// Stage outputs: every member always written, the refusals, copies that
// share nothing, and the summary text of each kind.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

#include "halyn/testing/record_cases.hpp"
#include "halyn/workflow/result.hpp"
#include "workflow_fixtures.hpp"

namespace stage_output_test {

namespace json = halyn_core::json;
using halyn_workflow::StageOutput;
using record_cases::Case;
using namespace workflow_fixtures;

const std::string kFinding = R"({"criterion":"c","passed":false,"evidence":"e","severity":"major"})";
// A review output up to its reviewer, without "inconclusive".
std::string review(bool passed, int blockers) {
  return R"({"type":"review","passed":)" + std::string(passed ? "true" : "false") +
         R"(,"blocker_count":)" + std::to_string(blockers) + R"(,"findings":[)" + kFinding + R"(],"reviewer":)" +
         kAgentOutput;
}
const std::string kReviewHead = review(false, 0);
const std::string kNestedResult =
    R"({"workflow_id":"inner","workflow_name":"Inner","status":"failed","stages":[],"compensations":[],)"
    R"("duration_ms":0.5,"timestamp":"2025-03-01T08:00:00Z","final_state":{}})";

TEST(StageOutputJson, WrittenForms) {
  const Case cases[] = {
      {R"({"type":"empty","note":"x"})", R"({"type":"empty"})"},
      {R"(["empty"])", R"({"type":"empty"})"},
      {kReviewHead + "}", kReviewHead + R"(,"inconclusive":false})"},
      {kReviewHead + R"(,"inconclusive":true})", kReviewHead + R"(,"inconclusive":true})"},
      {R"({"outputs":[)" + kAgentOutput + R"(],"final_answer":"x","type":"pattern"})",
       R"({"type":"pattern","outputs":[)" + kAgentOutput + R"(],"final_answer":"x"})"},
      {R"({"type":"proposal","result":)" + proposal_result("1") + "}",
       R"({"type":"proposal","result":)" + proposal_result("1") + "}"},
      {R"({"type":"sub_workflow","result":)" + kNestedResult + "}",
       R"({"type":"sub_workflow","result":)" + kNestedResult + "}"},
      {R"({"type":"approval","response":null})", R"({"type":"approval","response":null})"},
      {R"({"type":"approval","response":{"z":1,"a":[true]}})", R"({"type":"approval","response":{"a":[true],"z":1}})"},
      {R"({"type":"loop","iterations":4294967295,"satisfied":true,"iterations_output":[{"type":"empty"},)"
       R"({"type":"dedup","total":2,"unseen":1}]})",
       R"({"type":"loop","iterations":4294967295,"satisfied":true,"iterations_output":[{"type":"empty"},)"
       R"({"type":"dedup","total":2,"unseen":1}]})"},
      {R"({"type":"for_each","items":[],"outputs":[]})", R"({"type":"for_each","items":[],"outputs":[]})"},
      {R"({"type":"dedup","total":18446744073709551615,"unseen":0})",
       R"({"type":"dedup","total":18446744073709551615,"unseen":0})"},
      {R"({"type":"deliver","results":[{"sink_id":"a","ok":false,"error":"x"},{"sink_id":"b","ok":true,)"
       R"("result":null,"error":null}]})",
       R"({"type":"deliver","results":[{"sink_id":"a","ok":false,"error":"x"},{"sink_id":"b","ok":true}]})"},
      {R"({"type":"deliver","results":[{"sink_id":"b","ok":true,"result":)" + proposal_result("true") + "}]}",
       R"({"type":"deliver","results":[{"sink_id":"b","ok":true,"result":)" + proposal_result("true") + "}]}"},
  };
  for (const Case& c : cases) record_cases::expect_outcome<StageOutput>(c);
}

TEST(StageOutputJson, Refusals) {
  const std::string tags =
      "expected one of `pattern`, `proposal`, `sub_workflow`, `approval`, `review`, `loop`, `for_each`, `dedup`, "
      "`deliver`, `empty`";
  const Case cases[] = {
      {R"({"type":"Pattern","outputs":[],"final_answer":""})", "unknown variant `Pattern`, " + tags},
      {R"({"type":"sub-workflow"})", "unknown variant `sub-workflow`, " + tags},
      {R"({"total":1,"unseen":1})", "missing field `type`"},
      {R"({"type":"loop","iterations":4294967296,"satisfied":false,"iterations_output":[]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"loop","iterations":1,"satisfied":false})", "missing field `iterations_output`"},
      {R"({"type":"approval"})", "missing field `response`"},
      {R"({"type":"pattern","outputs":"x","final_answer":""})", "invalid type: string \"x\", expected a sequence"},
      {R"({"type":"pattern","outputs":[]})", "missing field `final_answer`"},
      {kReviewHead.substr(0, kReviewHead.find(R"(,"reviewer")")) + "}", "missing field `reviewer`"},
      {R"({"type":"review","passed":true,"blocker_count":0,"findings":[{"criterion":"c","passed":true,)"
       R"("evidence":"e"}],"reviewer":)" + kAgentOutput + "}",
       "missing field `severity`"},
      {R"({"type":"dedup","total":-1,"unseen":0})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"dedup","total":1.0,"unseen":0})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"type":"for_each","items":[1],"outputs":[]})", "invalid type: integer `1`, expected a string"},
      {R"({"type":"for_each","items":[],"outputs":[{"type":"loop"}]})", "missing field `iterations`"},
      {R"({"type":"deliver","results":[{"sink_id":"a"}]})", "missing field `ok`"},
      {R"({"type":"deliver","results":[["a"]]})", "invalid length 1, expected struct DeliverSinkResult with 4 elements"},
      {R"({"type":"sub_workflow","result":null})", "invalid type: null, expected struct WorkflowResult"},
      {"null", "invalid type: null, expected internally tagged enum StageOutput"},
  };
  for (const Case& c : cases) record_cases::expect_outcome<StageOutput>(c);
}

TEST(StageOutputJson, ACopySharesNothingWithItsSource) {
  const std::string loop = R"({"type":"loop","iterations":1,"satisfied":false,"iterations_output":[)"
                           R"({"type":"sub_workflow","result":)" +
                           kNestedResult + "}]}";
  auto source = read_onto_heap<StageOutput>(loop);
  ASSERT_NE(source, nullptr);
  StageOutput copy = *source;
  auto& nested = std::get<StageOutput::SubWorkflow>(std::get<StageOutput::Loop>(copy).iterations_output[0]);
  nested.result->workflow_name = "changed";
  EXPECT_EQ(json::write(*source), loop);
  source.reset();
  EXPECT_NE(json::write(copy).find(R"("workflow_name":"changed")"), std::string::npos);
}

TEST(StageOutputSummary, TextOfEachKind) {
  struct Row {
    std::string output;
    std::string summary;
  };
  const Row rows[] = {
      {R"({"type":"pattern","outputs":[],"final_answer":"the answer"})", "the answer"},
      {R"({"type":"proposal","result":)" + proposal_result(R"({"b":2,"a":1})") + "}", R"({"a":1,"b":2})"},
      {R"({"type":"proposal","result":)" + proposal_result(R"("done")") + "}", R"("done")"},
      {R"({"type":"proposal","result":{"proposal_id":"p"}})", ""},
      {R"({"type":"proposal","result":{"proposal_id":"p","results":[{"action_id":"a","status":"failed",)"
       R"("timestamp":"2025-03-01T08:00:00Z"}]}})",
       ""},
      {R"({"type":"sub_workflow","result":)" + kNestedResult + "}", "sub-workflow Inner failed"},
      {R"({"type":"sub_workflow","result":{"workflow_id":"i","workflow_name":"Inner","status":"completed",)"
       R"("stages":[],"compensations":[],"duration_ms":0,"timestamp":"2025-03-01T08:00:00Z"}})",
       "sub-workflow Inner completed"},
      {R"({"type":"approval","response":{"b":[1,2],"a":"x"}})", R"({"a":"x","b":[1,2]})"},
      {R"({"type":"approval","response":null})", "null"},
      {review(true, 0) + R"(,"inconclusive":true})", "review inconclusive (not verified)"},
      {review(true, 0) + "}", "review passed"},
      {review(false, 2) + "}", "review failed (2 blocker(s))"},
      {R"({"type":"loop","iterations":3,"satisfied":false,"iterations_output":[]})",
       "loop ran 3 iteration(s), until not satisfied"},
      {R"({"type":"loop","iterations":1,"satisfied":true,"iterations_output":[]})",
       "loop ran 1 iteration(s), until satisfied"},
      {R"({"type":"for_each","items":[],"outputs":[]})", "foreach over 0 item(s)"},
      {R"({"type":"for_each","items":["a","{}"],"outputs":[]})", "foreach over 2 item(s)"},
      {R"({"type":"dedup","total":5,"unseen":2})", "dedup: 2/5 new"},
      {R"({"type":"deliver","results":[]})", "delivered to 0/0 sink(s)"},
      {R"({"type":"deliver","results":[{"sink_id":"a","ok":false},{"sink_id":"b","ok":true}]})",
       "delivered to 1/2 sink(s)"},
      {R"({"type":"empty"})", ""},
  };
  for (const Row& row : rows) {
    auto output = json::read<StageOutput>(row.output);
    ASSERT_TRUE(output) << row.output << ": " << output.error().message;
    EXPECT_EQ(halyn_workflow::summary_text(*output), row.summary) << row.output;
  }
}

}  // namespace stage_output_test
