// Run results and paused-run checkpoints: written forms, refusals, the
// statuses, times, the generic value's key order, the sink failure lines
// and the lineage check of the checked writers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "halyn/testing/record_cases.hpp"
#include "halyn/workflow/result.hpp"
#include "workflow_fixtures.hpp"

namespace workflow_result_test {

namespace json = halyn_core::json;
using halyn_workflow::DeliverSinkResult;
using halyn_workflow::PausedWorkflow;
using halyn_workflow::StageOutput;
using halyn_workflow::WorkflowResult;
using record_cases::Case;
using namespace workflow_fixtures;

const std::string kTime = R"("2025-03-01T08:00:00Z")";
const std::string kHead = R"({"workflow_id":"w","workflow_name":"n",)";
const std::string kStage =
    R"({"stage_id":"a","stage_name":"A","status":"succeeded","output":{"type":"empty"},"duration_ms":1.5})";

// A result whose status is `status` (its JSON text) and stages `stages`.
std::string result(const std::string& status, const std::string& stages, const std::string& rest = R"(,"final_state":{})") {
  return kHead + R"("status":)" + status + R"(,"stages":[)" + stages +
         R"(],"compensations":[],"duration_ms":2.25,"timestamp":)" + kTime + rest + "}";
}

// A checkpoint from `run_id` on, its last member `tail`.
std::string checkpoint(const std::string& tail) {
  return R"({"run_id":"0123456789abcdef0123456789abcdef","workflow":)" + empty_workflow("w") +
         R"(,"paused_stage_id":"gate","prompt":"ok?","fields":[{"name":"f","label":"","field_type":"text",)"
         R"("required":true}],"output_key":"answer","wf_state":{"goal":"g"},"stage_results":[)" +
         kStage + R"(],"completed_stage_ids":["a"],"iterations":2)" + tail + "}";
}

const std::string kCheckpoint = checkpoint(R"(,"prior_duration_ms":12.5,"created_at":)" + kTime);

TEST(WorkflowResultJson, WrittenForms) {
  const Case cases[] = {
      {result(R"("completed")", kStage, ""), result(R"("completed")", kStage)},
      {result(R"({"completed":null})", kStage, R"(,"paused":null,"extra":[])"), result(R"("completed")", kStage)},
      {result(R"("failed")",
              R"({"stage_id":"a","stage_name":"A","status":"failed","output":{"type":"empty"},"duration_ms":3,)"
              R"("error":"stage 'a' failed: x"})"),
       result(R"("failed")",
              R"({"stage_id":"a","stage_name":"A","status":"failed","output":{"type":"empty"},"duration_ms":3.0,)"
              R"("error":"stage 'a' failed: x"})")},
      {result(R"("completed")",
              R"({"stage_id":"a","stage_name":"A","status":"skipped","output":{"type":"empty"},"duration_ms":0,)"
              R"("error":null})"),
       result(R"("completed")",
              R"({"stage_id":"a","stage_name":"A","status":"skipped","output":{"type":"empty"},)"
              R"("duration_ms":0.0})")},
      {result(R"("paused")", "", R"(,"final_state":{"b":{"y":1,"x":2},"a":1},"paused":)" + kCheckpoint),
       result(R"("paused")", "", R"(,"final_state":{"a":1,"b":{"x":2,"y":1}},"paused":)" + kCheckpoint)},
      {kHead + R"("status":"partially_compensated","stages":[],"compensations":[{"for_stage_id":"a",)"
               R"("status":"compensated","duration_ms":1e-7,"error":null},{"for_stage_id":"b","status":"failed",)"
               R"("duration_ms":0.1,"error":"stage not found: 'x'"}],"duration_ms":2.25,"timestamp":)" +
           kTime + "}",
       kHead + R"("status":"partially_compensated","stages":[],"compensations":[{"for_stage_id":"a",)"
               R"("status":"compensated","duration_ms":1e-7},{"for_stage_id":"b","status":"failed",)"
               R"("duration_ms":0.1,"error":"stage not found: 'x'"}],"duration_ms":2.25,"timestamp":)" +
           kTime + R"(,"final_state":{}})"},
      {R"(["w","n","completed",[],[],2.25,"2025-03-01T08:00:00Z"])", result(R"("completed")", "")},
  };
  for (const Case& c : cases) record_cases::expect_outcome<WorkflowResult>(c);
}

TEST(WorkflowResultJson, Refusals) {
  const std::string statuses =
      "expected one of `completed`, `failed`, `compensated`, `partially_compensated`, `paused`";
  const Case cases[] = {
      {kHead + R"("status":"completed","stages":[],"duration_ms":1,"timestamp":)" + kTime + "}",
       "missing field `compensations`"},
      {result(R"("done")", ""), "unknown variant `done`, " + statuses},
      {result(R"("Completed")", ""), "unknown variant `Completed`, " + statuses},
      {result(R"("completed")", R"({"stage_id":"a","stage_name":"A","status":"running","output":{"type":"empty"},)"
                                R"("duration_ms":1})"),
       "unknown variant `running`, expected one of `succeeded`, `failed`, `skipped`, `compensated`"},
      {result(R"("completed")", R"({"stage_id":"a","stage_name":"A","status":"failed","duration_ms":1})"),
       "missing field `output`"},
      {result(R"("completed")", R"({"stage_id":"a","stage_name":"A","status":"failed","output":{"type":"empty"},)"
                                R"("duration_ms":null})"),
       "invalid type: null, expected f64"},
      {kHead + R"("status":"completed","stages":[],"compensations":[],"duration_ms":1,"timestamp":"yesterday"})",
       "input contains invalid characters"},
      {result(R"("completed")", "", R"(,"final_state":null)"), "invalid type: null, expected a map"},
      {result(R"("completed")", R"(["a","A","succeeded",{"type":"empty"}])"),
       "invalid length 4, expected struct StageResult with 6 elements"},
      {R"(["w","n","completed",[],[]])", "invalid length 5, expected struct WorkflowResult with 9 elements"},
      {kHead + R"("status":"failed","stages":[],"compensations":[["a","failed"]],"duration_ms":1,"timestamp":)" +
           kTime + "}",
       "invalid length 2, expected struct CompensationResult with 4 elements"},
      {"[]", "invalid length 0, expected struct WorkflowResult with 9 elements"},
  };
  for (const Case& c : cases) record_cases::expect_outcome<WorkflowResult>(c);
}

TEST(PausedWorkflowJson, WrittenFormsAndRefusals) {
  const Case cases[] = {
      {kCheckpoint, kCheckpoint},
      {checkpoint(R"(,"created_at":)" + kTime), checkpoint(R"(,"prior_duration_ms":0.0,"created_at":)" + kTime)},
      {checkpoint(R"(,"created_at":"2025-03-01T09:00:00+01:00","x":1,"prior_duration_ms":4)"),
       checkpoint(R"(,"prior_duration_ms":4.0,"created_at":)" + kTime)},
      {checkpoint(""), "missing field `created_at`"},
      {checkpoint(R"(,"prior_duration_ms":null,"created_at":)" + kTime), "invalid type: null, expected f64"},
      {checkpoint(R"(,"created_at":null)"), "invalid type: null, expected an RFC 3339 formatted date and time string"},
      {R"({"paused_stage_id":"gate","created_at":)" + kTime + "}", "missing field `run_id`"},
      {R"({"run_id":"r","workflow":null})", "invalid type: null, expected struct Workflow"},
      {R"(["r"])", "invalid length 1, expected struct PausedWorkflow with 12 elements"},
  };
  for (const Case& c : cases) record_cases::expect_outcome<PausedWorkflow>(c);
}

TEST(WorkflowResultJson, TimestampsAreWrittenWithTheFewestFractionDigits) {
  const auto at = [](const std::string& time) {
    return kHead + R"("status":"completed","stages":[],"compensations":[],"duration_ms":2.25,"timestamp":")" + time +
           R"(","final_state":{}})";
  };
  const Case cases[] = {
      {at("2025-03-01T08:00:00Z"), at("2025-03-01T08:00:00Z")},
      {at("2025-03-01T08:00:00.120Z"), at("2025-03-01T08:00:00.120Z")},
      {at("2025-03-01T08:00:00.123456Z"), at("2025-03-01T08:00:00.123456Z")},
      {at("2025-03-01T08:00:00.000000001Z"), at("2025-03-01T08:00:00.000000001Z")},
      {at("2025-03-01T09:00:00+01:00"), at("2025-03-01T08:00:00Z")},
  };
  for (const Case& c : cases) record_cases::expect_outcome<WorkflowResult>(c);
}

TEST(WorkflowResultJson, AGenericValueListsKeysAscending) {
  auto paused = json::read<WorkflowResult>(result(R"("paused")", kStage, R"(,"paused":)" + kCheckpoint));
  ASSERT_TRUE(paused) << paused.error().message;
  const json::Json value = json::to_value(*paused);
  std::vector<std::string> keys;
  for (const auto& [key, member] : value.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"compensations", "duration_ms", "final_state", "paused", "stages",
                                            "status", "timestamp", "workflow_id", "workflow_name"}));
  EXPECT_EQ(json::write(value["stages"][0]),
            R"({"duration_ms":1.5,"output":{"type":"empty"},"stage_id":"a","stage_name":"A","status":"succeeded"})");
  EXPECT_EQ(halyn_workflow::to_json_value(*paused).value(), value);
}

TEST(SinkFailureLines, OneLinePerRecordInOrder) {
  std::vector<DeliverSinkResult> sinks(3);
  sinks[0] = {.sink_id = "a", .ok = false, .result = std::nullopt, .error = "x; y"};
  sinks[1] = {.sink_id = "b", .ok = false, .result = std::nullopt, .error = std::nullopt};
  sinks[2] = {.sink_id = "c", .ok = true, .result = std::nullopt, .error = std::nullopt};
  EXPECT_EQ(halyn_workflow::sink_failure_lines(sinks),
            (std::vector<std::string>{"a: x; y", "b: unknown error", "c: unknown error"}));
  EXPECT_TRUE(halyn_workflow::sink_failure_lines({}).empty());
}

// What a checked writer refused, or "<written>".
template <class R>
std::string refusal_of(const R& written) {
  return written ? std::string("<written>") : written.error().message;
}

// A proposal result with an invalid lineage does not read back, so the
// checked writers refuse it wherever it is nested.
TEST(WorkflowResultJson, CheckedWritersRefuseAnInvalidLineageAnywhere) {
  auto valid = json::read<WorkflowResult>(result(R"("paused")", kStage, R"(,"paused":)" + kCheckpoint));
  ASSERT_TRUE(valid);
  EXPECT_EQ(halyn_workflow::write_json(*valid).value(), json::write(*valid));
  EXPECT_EQ(halyn_workflow::write_json(*valid->paused).value(), json::write(*valid->paused));

  halyn_ir::ProposalResult invalid;
  invalid.proposal_id = "p";
  invalid.replan_lineage.push_back(
      {.generation = 0, .proposal_id = "p", .proposal_digest = std::nullopt,
       .status = halyn_ir::ProposalLineageStatus::rejected, .rejection_reason = " "});
  const std::string refusal = "rejected proposal lineage requires an exact rejection reason";

  // In a deliver sink of a loop body's output inside a checkpoint's nested run.
  WorkflowResult nested = *valid;
  nested.stages[0].output = StageOutput::Deliver{{{.sink_id = "s", .ok = false, .result = invalid, .error = "e"}}};
  StageOutput loop = StageOutput::Loop{.iterations = 1, .satisfied = false,
                                       .iterations_output = {StageOutput::SubWorkflow{nested}}};
  WorkflowResult outer = *valid;
  outer.paused->stage_results[0].output = loop;
  EXPECT_EQ(refusal_of(halyn_workflow::write_json(outer)), refusal);
  EXPECT_EQ(refusal_of(halyn_workflow::to_json_value(outer)), refusal);
  EXPECT_EQ(refusal_of(halyn_workflow::write_json(*outer.paused)), refusal);

  WorkflowResult direct = *valid;
  direct.stages[0].output = StageOutput::Proposal{invalid};
  EXPECT_EQ(refusal_of(halyn_workflow::write_json(direct)), refusal);
}

}  // namespace workflow_result_test
