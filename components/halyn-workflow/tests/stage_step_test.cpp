// Stage steps: the written form of each kind, the refusals, that a written
// step reads back to itself (as the engine's for-each templating needs), and
// that nested bodies are owned.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

#include "halyn/testing/record_cases.hpp"
#include "halyn/workflow/types.hpp"
#include "workflow_fixtures.hpp"

namespace stage_step_test {

namespace json = halyn_core::json;
using halyn_workflow::ApprovalField;
using halyn_workflow::StageStep;
using halyn_workflow::Workflow;
using record_cases::Case;
using namespace workflow_fixtures;

const std::string kLoopHead = R"({"type":"loop_until","body":)" + kDedupStep;
const std::string kPattern = R"({"type":"pattern","pattern":"vote","task":"t","agents":[)" + kAgentSpec;

const Case kWritten[] = {
    {kDedupStep, kDedupStep},
    {R"({"items_from":"a","store":"s","into":"b","type":"dedup","hash_fields":[],"ttl_secs":null})", kDedupStep},
    {R"({"type":"dedup","items_from":"a","into":"b","store":"s","hash_fields":["x","y"],"ttl_secs":0})",
     R"({"type":"dedup","items_from":"a","into":"b","store":"s","hash_fields":["x","y"],"ttl_secs":0})"},
    {R"({"type":"for_each","items_from":"xs","body":)" + kDedupStep + "}",
     R"({"type":"for_each","items_from":"xs","body":)" + kDedupStep + R"(,"max_concurrent":0})"},
    {R"({"type":"for_each","max_concurrent":18446744073709551615,"items_from":"xs","body":)" + kDedupStep + "}",
     R"({"type":"for_each","items_from":"xs","body":)" + kDedupStep + R"(,"max_concurrent":18446744073709551615})"},
    {kLoopHead + R"(,"max_iterations":0})", kLoopHead + R"(,"until":[],"max_iterations":0})"},
    {kLoopHead + R"(,"until":[{"key":"done","operator":"exists"}],"max_iterations":4294967295})",
     kLoopHead + R"(,"until":[{"key":"done","operator":"exists","value":null,"description":""}],)"
                 R"("max_iterations":4294967295})"},
    {R"({"type":"approval","prompt":"ok?","output_key":"answer"})",
     R"({"type":"approval","prompt":"ok?","fields":[],"output_key":"answer"})"},
    {R"({"type":"approval","prompt":"ok?","output_key":"","fields":[{"name":"f"},)"
     R"({"name":"g","options":[],"required":true,"x":1},{"name":"h","field_type":"options","options":["lo","hi"]}]})",
     R"({"type":"approval","prompt":"ok?","fields":[{"name":"f","label":"","field_type":"text","required":false},)"
     R"({"name":"g","label":"","field_type":"text","required":true},)"
     R"({"name":"h","label":"","field_type":"options","options":["lo","hi"],"required":false}],"output_key":""})"},
    {R"({"type":"proposal","proposal":)" + kProposal + R"(,"note":{"deep":[1]}})",
     R"({"type":"proposal","proposal":)" + kProposal + "}"},
    {R"({"type":"deliver","sinks":[)" + kProposal + R"(],"payload_key":null})",
     R"({"type":"deliver","sinks":[)" + kProposal + "]}"},
    {R"({"type":"deliver","sinks":[],"payload_key":"p"})", R"({"type":"deliver","sinks":[],"payload_key":"p"})"},
    {R"({"type":"sub_workflow","workflow":{"id":"w","name":"n","start":"s","stages":[],"edges":[]}})",
     R"({"type":"sub_workflow","workflow":)" + empty_workflow("w") + "}"},
    {kPattern + "]}", kPattern + R"(],"config":{}})"},
    {kPattern + R"(],"config":{"unread":{"b":1,"a":2},"max_rounds":5}})",
     kPattern + R"(],"config":{"max_rounds":5,"unread":{"a":2,"b":1}}})"},
    {R"(["dedup","a","b","s"])", kDedupStep},
};

TEST(StageStep, WrittenForms) {
  for (const Case& c : kWritten) record_cases::expect_outcome<StageStep>(c);
}

// The for-each templating writes a body to a generic value and reads it back:
// the step must come back as it was, from text and from the value alike.
TEST(StageStep, AWrittenStepReadsBackToItself) {
  for (const Case& c : kWritten) {
    auto step = json::read<StageStep>(c.text);
    ASSERT_TRUE(step) << c.text;
    auto from_text = json::read<StageStep>(json::write(*step));
    auto from_value = json::read_value<StageStep>(json::to_value(*step));
    ASSERT_TRUE(from_text && from_value) << c.text;
    EXPECT_EQ(json::write(*from_text), c.outcome);
    EXPECT_EQ(json::write(*from_value), c.outcome);
  }
}

TEST(StageStep, Refusals) {
  const std::string kinds =
      "expected one of `pattern`, `proposal`, `sub_workflow`, `approval`, `loop_until`, `for_each`, `dedup`, "
      "`deliver`";
  const std::string patterns =
      "expected one of `swarm_parallel`, `swarm_sequential`, `swarm_debate`, `pipeline`, `supervisor`, "
      "`delegator`, `map_reduce`, `vote`, `fleet`, `adversarial_review`, `tournament`";
  const Case cases[] = {
      {R"({"type":"Pattern","pattern":"vote","task":"t","agents":[]})", "unknown variant `Pattern`, " + kinds},
      {R"({"type":"subworkflow","workflow":{}})", "unknown variant `subworkflow`, " + kinds},
      {R"({"items_from":"a","into":"b","store":"s"})", "missing field `type`"},
      {R"({"type":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"type":"pattern","pattern":"swarm","task":"t","agents":[]})", "unknown variant `swarm`, " + patterns},
      {R"({"type":"pattern","pattern":"Vote","task":"t","agents":[]})", "unknown variant `Vote`, " + patterns},
      {R"({"type":"pattern","pattern":"vote","task":"t"})", "missing field `agents`"},
      {R"({"type":"pattern","pattern":"vote","task":"t","agents":[],"config":"x"})",
       "invalid type: string \"x\", expected a map"},
      {R"({"type":"pattern","pattern":"vote","task":"t","agents":[],"config":null})",
       "invalid type: null, expected a map"},
      {R"({"type":"loop_until","body":)" + kDedupStep + "}", "missing field `max_iterations`"},
      {kLoopHead + R"(,"max_iterations":-1})", "invalid value: integer `-1`, expected u32"},
      {kLoopHead + R"(,"max_iterations":2.5})", "invalid type: floating point `2.5`, expected u32"},
      {kLoopHead + R"(,"max_iterations":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"loop_until","max_iterations":1})", "missing field `body`"},
      {R"({"type":"loop_until","max_iterations":1,"body":{"type":"dedup","into":"b","store":"s"}})",
       "missing field `items_from`"},
      {R"({"type":"for_each","items_from":"xs","body":)" + kDedupStep + R"(,"max_concurrent":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"type":"dedup","items_from":"a","into":"b","store":"s","ttl_secs":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"type":"dedup","items_from":"a","into":"b","store":"s","hash_fields":"x"})",
       "invalid type: string \"x\", expected a sequence"},
      {R"({"type":"dedup","items_from":"a","into":"b","into":"c","store":"s"})", "duplicate field `into`"},
      {R"({"type":"dedup","type":"dedup","items_from":"a","into":"b","store":"s"})", "duplicate field `type`"},
      {R"({"type":"approval","prompt":"ok?"})", "missing field `output_key`"},
      {R"({"type":"approval","prompt":"ok?","output_key":"k","fields":[{"label":"x"}]})", "missing field `name`"},
      {R"({"type":"approval","prompt":"ok?","output_key":"k","fields":[{"name":"f","options":[1]}]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"type":"proposal"})", "missing field `proposal`"},
      {R"({"type":"proposal","proposal":null})", "invalid type: null, expected struct ActionProposal"},
      {R"({"type":"deliver","payload_key":"p"})", "missing field `sinks`"},
      {R"({"type":"sub_workflow","workflow":{"id":"w","name":"n","start":"s","stages":[]}})",
       "missing field `edges`"},
      {"[]", "missing field `type`"},
      {R"("dedup")", "invalid type: string \"dedup\", expected internally tagged enum StageStep"},
  };
  for (const Case& c : cases) record_cases::expect_outcome<StageStep>(c);
}

// A stage reads its step from the members it has buffered: the same step,
// or the same fault, as the step read alone.
TEST(StageStep, AStageReadsItsStepAsTheStepReadsAlone) {
  const std::string head = R"({"id":"w","name":"n","start":"s","stages":[{"id":"a","name":"A","step":)";
  const std::string tail = R"(}],"edges":[]})";
  const std::string steps[] = {kLoopHead + R"(,"max_iterations":3})",
                               R"({"type":"for_each","items_from":"x","body":{"type":"Dedup"}})",
                               R"({"type":"approval","prompt":"?"})"};
  for (const std::string& step : steps) {
    auto alone = json::read_value<StageStep>(json::parse(step).value());
    auto in_stage = json::read<Workflow>(head + step + tail);
    if (alone) {
      ASSERT_TRUE(in_stage) << in_stage.error().message;
      EXPECT_EQ(json::write(in_stage->stages[0].step), json::write(*alone));
    } else {
      ASSERT_FALSE(in_stage) << step;
      EXPECT_TRUE(in_stage.error().message.starts_with(alone.error().message + " at line 1 column "))
          << in_stage.error().message;
    }
  }
}

TEST(StageStep, AnApprovalFieldReadsAlone) {
  EXPECT_EQ(halyn_workflow::default_field_type(), "text");
  record_cases::expect_outcome<ApprovalField>(
      {R"({"name":"f"})", R"({"name":"f","label":"","field_type":"text","required":false})"});
  record_cases::expect_outcome<ApprovalField>({R"(["f","L"])", R"({"name":"f","label":"L","field_type":"text","required":false})"});
  record_cases::expect_outcome<ApprovalField>({"[]", "invalid length 0, expected struct ApprovalField with 5 elements"});
}

// Copies own their bodies: a copy outlives its original and still reads and
// writes the same (a shared body would be used after it was freed, which
// the sanitizer build reports).
TEST(StageStep, ACopyOfANestedBodyChainOwnsItsBodies) {
  const std::string chain = R"({"type":"loop_until","body":{"type":"for_each","items_from":"xs","body":)"
                            R"({"type":"sub_workflow","workflow":{"id":"inner","name":"n","start":"a","stages":[)"
                            R"({"id":"a","name":"A","step":)" +
                            kDedupStep +
                            R"(,"metadata":{}}],"edges":[],"max_iterations":100,"metadata":{}}},"max_concurrent":2},)"
                            R"("until":[],"max_iterations":3})";
  auto original = read_onto_heap<StageStep>(chain);
  ASSERT_NE(original, nullptr);
  EXPECT_EQ(json::write(*original), chain);
  StageStep copy = *original;
  StageStep assigned;
  assigned = *original;
  original.reset();
  EXPECT_EQ(json::write(copy), chain);
  EXPECT_EQ(json::write(assigned), chain);
  EXPECT_EQ(json::write(json::read<StageStep>(json::write(copy)).value()), chain);

  // Changing the copy's innermost document leaves another copy alone.
  StageStep other = copy;
  auto& loop = std::get<halyn_workflow::LoopUntilStep>(copy);
  auto& for_each = std::get<halyn_workflow::ForEachStep>(*loop.body);
  std::get<halyn_workflow::SubWorkflowStep>(*for_each.body).workflow->id = "changed";
  EXPECT_EQ(json::write(other), chain);
}

}  // namespace stage_step_test
