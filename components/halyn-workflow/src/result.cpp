#include "halyn/workflow/result.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace halyn_workflow {

using namespace halyn_core::json;
using halyn_ir::CheckedProposalResultCodec;

const Enumeration<WorkflowStatus>& json_enum(std::type_identity<WorkflowStatus>) {
  static const Enumeration<WorkflowStatus> e({
      {WorkflowStatus::completed, "completed"},
      {WorkflowStatus::failed, "failed"},
      {WorkflowStatus::compensated, "compensated"},
      {WorkflowStatus::partially_compensated, "partially_compensated"},
      {WorkflowStatus::paused, "paused"},
  });
  return e;
}

const Enumeration<StageStatus>& json_enum(std::type_identity<StageStatus>) {
  static const Enumeration<StageStatus> e({
      {StageStatus::succeeded, "succeeded"},
      {StageStatus::failed, "failed"},
      {StageStatus::skipped, "skipped"},
      {StageStatus::compensated, "compensated"},
  });
  return e;
}

const Record<DeliverSinkResult>& json_record(std::type_identity<DeliverSinkResult>) {
  static const Record<DeliverSinkResult> record("DeliverSinkResult", {
      field("sink_id", &DeliverSinkResult::sink_id),
      field("ok", &DeliverSinkResult::ok),
      field("result", &DeliverSinkResult::result).with(CheckedProposalResultCodec{}),
      field("error", &DeliverSinkResult::error),
  });
  return record;
}

std::vector<std::string> sink_failure_lines(const std::vector<DeliverSinkResult>& results) {
  std::vector<std::string> lines;
  lines.reserve(results.size());
  for (const auto& sink : results) {
    lines.push_back(fmt::format("{}: {}", sink.sink_id, sink.error ? *sink.error : "unknown error"));
  }
  return lines;
}

namespace stage_output {

const Record<Pattern>& json_record(std::type_identity<Pattern>) {
  static const Record<Pattern> record("variant StageOutput::Pattern", {
      field("outputs", &Pattern::outputs),
      field("final_answer", &Pattern::final_answer),
  });
  return record;
}

const Record<Proposal>& json_record(std::type_identity<Proposal>) {
  static const Record<Proposal> record("variant StageOutput::Proposal", {
      field("result", &Proposal::result).with(CheckedProposalResultCodec{}),
  });
  return record;
}

const Record<SubWorkflow>& json_record(std::type_identity<SubWorkflow>) {
  static const Record<SubWorkflow> record("variant StageOutput::SubWorkflow", {
      field("result", &SubWorkflow::result),
  });
  return record;
}

const Record<Approval>& json_record(std::type_identity<Approval>) {
  static const Record<Approval> record("variant StageOutput::Approval", {
      field("response", &Approval::response),
  });
  return record;
}

const Record<Review>& json_record(std::type_identity<Review>) {
  static const Record<Review> record("variant StageOutput::Review", {
      field("passed", &Review::passed),
      field("blocker_count", &Review::blocker_count),
      field("findings", &Review::findings),
      field("reviewer", &Review::reviewer),
      field("inconclusive", &Review::inconclusive).or_default(),
  });
  return record;
}

const Record<Loop>& json_record(std::type_identity<Loop>) {
  static const Record<Loop> record("variant StageOutput::Loop", {
      field("iterations", &Loop::iterations),
      field("satisfied", &Loop::satisfied),
      field("iterations_output", &Loop::iterations_output),
  });
  return record;
}

const Record<ForEach>& json_record(std::type_identity<ForEach>) {
  static const Record<ForEach> record("variant StageOutput::ForEach", {
      field("items", &ForEach::items),
      field("outputs", &ForEach::outputs),
  });
  return record;
}

const Record<Dedup>& json_record(std::type_identity<Dedup>) {
  static const Record<Dedup> record("variant StageOutput::Dedup", {
      field("total", &Dedup::total),
      field("unseen", &Dedup::unseen),
  });
  return record;
}

const Record<Deliver>& json_record(std::type_identity<Deliver>) {
  static const Record<Deliver> record("variant StageOutput::Deliver", {
      field("results", &Deliver::results),
  });
  return record;
}

const Record<Empty>& json_record(std::type_identity<Empty>) {
  static const Record<Empty> record("variant StageOutput::Empty", {});
  return record;
}

}  // namespace stage_output

const Tagged<StageOutput>& json_tagged(std::type_identity<StageOutput>) {
  static const Tagged<StageOutput> tagged("StageOutput", "type", {
      alternative<StageOutput::Pattern>("pattern"),
      alternative<StageOutput::Proposal>("proposal"),
      alternative<StageOutput::SubWorkflow>("sub_workflow"),
      alternative<StageOutput::Approval>("approval"),
      alternative<StageOutput::Review>("review"),
      alternative<StageOutput::Loop>("loop"),
      alternative<StageOutput::ForEach>("for_each"),
      alternative<StageOutput::Dedup>("dedup"),
      alternative<StageOutput::Deliver>("deliver"),
      alternative<StageOutput::Empty>("empty"),
  });
  return tagged;
}

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

std::size_t delivered(const std::vector<DeliverSinkResult>& results) {
  return static_cast<std::size_t>(std::ranges::count_if(results, [](const DeliverSinkResult& r) { return r.ok; }));
}

}  // namespace

std::string summary_text(const StageOutput& output) {
  return std::visit(
      Overloaded{
          [](const StageOutput::Pattern& o) { return o.final_answer; },
          [](const StageOutput::Proposal& o) {
            const auto& results = o.result.results;
            if (results.empty() || !results.back().output) return std::string();
            return write(*results.back().output);
          },
          [](const StageOutput::SubWorkflow& o) {
            return fmt::format("sub-workflow {} {}", o.result->workflow_name,
                               o.result->status == WorkflowStatus::completed ? "completed" : "failed");
          },
          [](const StageOutput::Approval& o) { return write(o.response); },
          [](const StageOutput::Review& o) {
            if (o.inconclusive) return std::string("review inconclusive (not verified)");
            if (o.passed) return std::string("review passed");
            return fmt::format("review failed ({} blocker(s))", o.blocker_count);
          },
          [](const StageOutput::Loop& o) {
            return fmt::format("loop ran {} iteration(s), until {}satisfied", o.iterations,
                               o.satisfied ? "" : "not ");
          },
          [](const StageOutput::ForEach& o) { return fmt::format("foreach over {} item(s)", o.items.size()); },
          [](const StageOutput::Dedup& o) { return fmt::format("dedup: {}/{} new", o.unseen, o.total); },
          [](const StageOutput::Deliver& o) {
            return fmt::format("delivered to {}/{} sink(s)", delivered(o.results), o.results.size());
          },
          [](const StageOutput::Empty&) { return std::string(); },
      },
      static_cast<const StageOutput::variant&>(output));
}

const Record<StageResult>& json_record(std::type_identity<StageResult>) {
  static const Record<StageResult> record("StageResult", {
      field("stage_id", &StageResult::stage_id),
      field("stage_name", &StageResult::stage_name),
      field("status", &StageResult::status),
      field("output", &StageResult::output),
      field("duration_ms", &StageResult::duration_ms),
      field("error", &StageResult::error),
  });
  return record;
}

const Record<CompensationResult>& json_record(std::type_identity<CompensationResult>) {
  static const Record<CompensationResult> record("CompensationResult", {
      field("for_stage_id", &CompensationResult::for_stage_id),
      field("status", &CompensationResult::status),
      field("duration_ms", &CompensationResult::duration_ms),
      field("error", &CompensationResult::error),
  });
  return record;
}

const Record<PausedWorkflow>& json_record(std::type_identity<PausedWorkflow>) {
  static const Record<PausedWorkflow> record("PausedWorkflow", {
      field("run_id", &PausedWorkflow::run_id),
      field("workflow", &PausedWorkflow::workflow),
      field("paused_stage_id", &PausedWorkflow::paused_stage_id),
      field("prompt", &PausedWorkflow::prompt),
      field("fields", &PausedWorkflow::fields),
      field("output_key", &PausedWorkflow::output_key),
      field("wf_state", &PausedWorkflow::wf_state),
      field("stage_results", &PausedWorkflow::stage_results),
      field("completed_stage_ids", &PausedWorkflow::completed_stage_ids),
      field("iterations", &PausedWorkflow::iterations),
      field("prior_duration_ms", &PausedWorkflow::prior_duration_ms).or_default(),
      field("created_at", &PausedWorkflow::created_at),
  });
  return record;
}

const Record<WorkflowResult>& json_record(std::type_identity<WorkflowResult>) {
  static const Record<WorkflowResult> record("WorkflowResult", {
      field("workflow_id", &WorkflowResult::workflow_id),
      field("workflow_name", &WorkflowResult::workflow_name),
      field("status", &WorkflowResult::status),
      field("stages", &WorkflowResult::stages),
      field("compensations", &WorkflowResult::compensations),
      field("duration_ms", &WorkflowResult::duration_ms),
      field("timestamp", &WorkflowResult::timestamp),
      field("final_state", &WorkflowResult::final_state).or_default(),
      field("paused", &WorkflowResult::paused),
  });
  return record;
}

namespace {

using halyn_ir::IrError;
using LineageCheck = halyn_core::Result<void, IrError>;

LineageCheck check_proposal_results(const std::vector<StageResult>& stages);
LineageCheck check_proposal_results(const WorkflowResult& result);

LineageCheck check_proposal_results(const std::vector<DeliverSinkResult>& sinks) {
  for (const auto& sink : sinks) {
    if (sink.result) HALYN_TRY(halyn_ir::validate_lineage(*sink.result));
  }
  return {};
}

LineageCheck check_proposal_results(const StageOutput& output);

LineageCheck check_proposal_results(const std::vector<StageOutput>& outputs) {
  for (const auto& output : outputs) HALYN_TRY(check_proposal_results(output));
  return {};
}

LineageCheck check_proposal_results(const StageOutput& output) {
  return std::visit(Overloaded{
                        [](const StageOutput::Proposal& o) { return halyn_ir::validate_lineage(o.result); },
                        [](const StageOutput::SubWorkflow& o) { return check_proposal_results(*o.result); },
                        [](const StageOutput::Loop& o) { return check_proposal_results(o.iterations_output); },
                        [](const StageOutput::ForEach& o) { return check_proposal_results(o.outputs); },
                        [](const StageOutput::Deliver& o) { return check_proposal_results(o.results); },
                        [](const auto&) { return LineageCheck(); },
                    },
                    static_cast<const StageOutput::variant&>(output));
}

LineageCheck check_proposal_results(const std::vector<StageResult>& stages) {
  for (const auto& stage : stages) HALYN_TRY(check_proposal_results(stage.output));
  return {};
}

LineageCheck check_proposal_results(const PausedWorkflow& paused) {
  return check_proposal_results(paused.stage_results);
}

LineageCheck check_proposal_results(const WorkflowResult& result) {
  HALYN_TRY(check_proposal_results(result.stages));
  if (result.paused) HALYN_TRY(check_proposal_results(*result.paused));
  return {};
}

template <class T>
halyn_core::Result<std::string, IrError> checked_text(const T& record) {
  HALYN_TRY(check_proposal_results(record));
  return write(record);
}

template <class T>
halyn_core::Result<Json, IrError> checked_value(const T& record) {
  HALYN_TRY(check_proposal_results(record));
  return to_value(record);
}

}  // namespace

halyn_core::Result<std::string, IrError> write_json(const WorkflowResult& result) { return checked_text(result); }
halyn_core::Result<Json, IrError> to_json_value(const WorkflowResult& result) { return checked_value(result); }
halyn_core::Result<std::string, IrError> write_json(const PausedWorkflow& paused) { return checked_text(paused); }
halyn_core::Result<Json, IrError> to_json_value(const PausedWorkflow& paused) { return checked_value(paused); }
halyn_core::Result<void, IrError> check_writable(const WorkflowResult& result) {
  return check_proposal_results(result);
}

}  // namespace halyn_workflow
