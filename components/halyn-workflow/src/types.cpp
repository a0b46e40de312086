#include "halyn/workflow/types.hpp"

namespace halyn_workflow {

using namespace halyn_core::json;

std::string default_field_type() { return "text"; }

const Record<ProposalStep>& json_record(std::type_identity<ProposalStep>) {
  static const Record<ProposalStep> record("ProposalStep", {
      field("proposal", &ProposalStep::proposal),
  });
  return record;
}

const Record<SubWorkflowStep>& json_record(std::type_identity<SubWorkflowStep>) {
  static const Record<SubWorkflowStep> record("SubWorkflowStep", {
      field("workflow", &SubWorkflowStep::workflow),
  });
  return record;
}

const Record<ApprovalField>& json_record(std::type_identity<ApprovalField>) {
  static const Record<ApprovalField> record("ApprovalField", {
      field("name", &ApprovalField::name),
      field("label", &ApprovalField::label).or_default(),
      field("field_type", &ApprovalField::field_type).or_default(),
      field("options", &ApprovalField::options).or_default().omit_when_empty(),
      field("required", &ApprovalField::required).or_default(),
  });
  return record;
}

const Record<ApprovalStep>& json_record(std::type_identity<ApprovalStep>) {
  static const Record<ApprovalStep> record("ApprovalStep", {
      field("prompt", &ApprovalStep::prompt),
      field("fields", &ApprovalStep::fields).or_default(),
      field("output_key", &ApprovalStep::output_key),
  });
  return record;
}

const Record<LoopUntilStep>& json_record(std::type_identity<LoopUntilStep>) {
  static const Record<LoopUntilStep> record("LoopUntilStep", {
      field("body", &LoopUntilStep::body),
      field("until", &LoopUntilStep::until).or_default(),
      field("max_iterations", &LoopUntilStep::max_iterations),
  });
  return record;
}

const Record<ForEachStep>& json_record(std::type_identity<ForEachStep>) {
  static const Record<ForEachStep> record("ForEachStep", {
      field("items_from", &ForEachStep::items_from),
      field("body", &ForEachStep::body),
      field("max_concurrent", &ForEachStep::max_concurrent).or_default(),
  });
  return record;
}

const Record<DedupStep>& json_record(std::type_identity<DedupStep>) {
  static const Record<DedupStep> record("DedupStep", {
      field("items_from", &DedupStep::items_from),
      field("into", &DedupStep::into),
      field("store", &DedupStep::store),
      field("hash_fields", &DedupStep::hash_fields).or_default().omit_when_empty(),
      field("ttl_secs", &DedupStep::ttl_secs),
  });
  return record;
}

const Record<DeliverStep>& json_record(std::type_identity<DeliverStep>) {
  static const Record<DeliverStep> record("DeliverStep", {
      field("sinks", &DeliverStep::sinks),
      field("payload_key", &DeliverStep::payload_key),
  });
  return record;
}

const Tagged<StageStep>& json_tagged(std::type_identity<StageStep>) {
  static const Tagged<StageStep> tagged("StageStep", "type", {
      alternative<PatternStep>("pattern"),
      alternative<ProposalStep>("proposal"),
      alternative<SubWorkflowStep>("sub_workflow"),
      alternative<ApprovalStep>("approval"),
      alternative<LoopUntilStep>("loop_until"),
      alternative<ForEachStep>("for_each"),
      alternative<DedupStep>("dedup"),
      alternative<DeliverStep>("deliver"),
  });
  return tagged;
}

const Record<StageRef>& json_record(std::type_identity<StageRef>) {
  static const Record<StageRef> record("variant CompensationHandler::StageRef", {
      field("stage_id", &StageRef::stage_id),
  });
  return record;
}

const Tagged<CompensationHandler>& json_tagged(std::type_identity<CompensationHandler>) {
  static const Tagged<CompensationHandler> tagged("CompensationHandler", "type", {
      alternative<ProposalStep>("proposal"),
      alternative<StageRef>("stage_ref"),
  });
  return tagged;
}

const Record<Stage>& json_record(std::type_identity<Stage>) {
  static const Record<Stage> record("Stage", {
      field("id", &Stage::id),
      field("name", &Stage::name),
      field("step", &Stage::step),
      field("compensation", &Stage::compensation),
      field("timeout_ms", &Stage::timeout_ms),
      field("metadata", &Stage::metadata).or_default().with(ObjectCodec{}),
  });
  return record;
}

const Record<Edge>& json_record(std::type_identity<Edge>) {
  static const Record<Edge> record("Edge", {
      field("from", &Edge::from),
      field("to", &Edge::to),
      field("conditions", &Edge::conditions).or_default(),
      field("label", &Edge::label).or_default(),
  });
  return record;
}

const Record<Workflow>& json_record(std::type_identity<Workflow>) {
  static const Record<Workflow> record("Workflow", {
      field("id", &Workflow::id),
      field("name", &Workflow::name),
      field("start", &Workflow::start),
      field("goal", &Workflow::goal),
      field("stages", &Workflow::stages),
      field("edges", &Workflow::edges),
      field("max_iterations", &Workflow::max_iterations).or_default(),
      field("metadata", &Workflow::metadata).or_default().with(ObjectCodec{}),
  });
  return record;
}

const Stage* Workflow::stage(std::string_view stage_id) const {
  for (const Stage& s : stages) {
    if (s.id == stage_id) return &s;
  }
  return nullptr;
}

std::vector<const Edge*> Workflow::outgoing_edges(std::string_view stage_id) const {
  std::vector<const Edge*> out;
  for (const Edge& e : edges) {
    if (e.from == stage_id) out.push_back(&e);
  }
  return out;
}

}  // namespace halyn_workflow
