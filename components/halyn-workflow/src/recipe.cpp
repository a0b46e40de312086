#include "halyn/workflow/recipe.hpp"

#include <utility>

namespace halyn_workflow {

std::string default_items_key() { return "items"; }

const halyn_core::json::Record<AutomationSpec>& json_record(std::type_identity<AutomationSpec>) {
  using namespace halyn_core::json;
  static const Record<AutomationSpec> record("AutomationSpec", {
      field("id", &AutomationSpec::id),
      field("name", &AutomationSpec::name),
      field("poll", &AutomationSpec::poll),
      field("items_key", &AutomationSpec::items_key).or_default(),
      field("dedup_store", &AutomationSpec::dedup_store),
      field("hash_fields", &AutomationSpec::hash_fields).or_default(),
      field("dedup_ttl_secs", &AutomationSpec::dedup_ttl_secs).or_default(),
      field("worker", &AutomationSpec::worker),
      field("max_concurrent", &AutomationSpec::max_concurrent).or_default(),
      field("deliver", &AutomationSpec::deliver),
  });
  return record;
}

Stage simple_stage(std::string id, std::string name, StageStep step) {
  return Stage{.id = std::move(id), .name = std::move(name), .step = std::move(step)};
}

Edge unconditional_edge(std::string from, std::string to, std::string label) {
  return Edge{.from = std::move(from), .to = std::move(to), .label = std::move(label)};
}

Workflow AutomationSpec::build() const {
  Workflow workflow{.id = id, .name = name, .start = "poll"};
  workflow.stages.push_back(simple_stage("poll", "Poll source", ProposalStep{poll}));
  workflow.stages.push_back(simple_stage(
      "dedup", "Deduplicate", DedupStep{items_key, "unseen_items", dedup_store, hash_fields, dedup_ttl_secs}));
  workflow.stages.push_back(simple_stage(
      "process", "Process items", ForEachStep{"unseen_items", StageStep(worker), max_concurrent}));
  workflow.edges.push_back(unconditional_edge("poll", "dedup", "polled"));
  workflow.edges.push_back(unconditional_edge("dedup", "process", "deduped"));
  if (deliver) {
    workflow.stages.push_back(simple_stage("deliver", "Deliver results", ProposalStep{*deliver}));
    workflow.edges.push_back(unconditional_edge("process", "deliver", "processed"));
  }
  return workflow;
}

}  // namespace halyn_workflow
