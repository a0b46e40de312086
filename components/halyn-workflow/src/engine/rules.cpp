// The engine's plain decisions: edge choice, conditions, the nesting test,
// item texts and the approval form check.
#include <algorithm>
#include <string>

#include "engine/engine_core.hpp"
#include "halyn/core/text.hpp"

namespace halyn_workflow {

using halyn_core::json::Json;
using halyn_core::json::JsonMap;

namespace {

// "gt", "gte", "lt", "lte" as a three-way comparison of two numbers (as
// doubles) or two strings (byte-wise); none for any other pairing.
std::optional<int> ordering(const Json& left, const Json& right) {
  if (left.is_number() && right.is_number()) {
    const double a = left.get<double>();
    const double b = right.get<double>();
    if (a < b) return -1;
    if (a > b) return 1;
    if (a == b) return 0;
    return std::nullopt;
  }
  if (left.is_string() && right.is_string()) {
    const int c = left.get_ref<const std::string&>().compare(right.get_ref<const std::string&>());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return std::nullopt;
}

bool holds(const halyn_ir::Precondition& condition, const JsonMap& state) {
  auto found = state.find(condition.key);
  if (condition.op == "not_exists") return found == state.end();
  if (condition.op == "exists") return found != state.end();
  if (found == state.end()) return false;
  const Json& left = found->second;
  const Json& right = condition.value;
  if (condition.op == "eq") return halyn_core::json::exactly_equal(left, right);
  if (condition.op == "neq") return !halyn_core::json::exactly_equal(left, right);
  if (condition.op == "contains") {
    return left.is_string() && right.is_string() &&
           left.get_ref<const std::string&>().find(right.get_ref<const std::string&>()) != std::string::npos;
  }
  auto order = ordering(left, right);
  if (!order) return false;
  if (condition.op == "gt") return *order > 0;
  if (condition.op == "gte") return *order >= 0;
  if (condition.op == "lt") return *order < 0;
  if (condition.op == "lte") return *order <= 0;
  return false;
}

}  // namespace

bool check_conditions(const std::vector<halyn_ir::Precondition>& conditions, const JsonMap& state) {
  if (state.empty()) {
    return std::ranges::all_of(conditions, [](const auto& c) { return c.op == "not_exists"; });
  }
  return std::ranges::all_of(conditions, [&](const auto& c) { return holds(c, state); });
}

std::optional<std::string> next_stage(const Workflow& workflow, std::string_view current, const JsonMap& state) {
  for (const Edge& edge : workflow.edges) {
    if (edge.from == current && check_conditions(edge.conditions, state)) return edge.to;
  }
  return std::nullopt;
}

bool exceeds_nesting(const StageStep& step, std::uint32_t limit) {
  // Bodies are walked in place; only sub-workflow stages recurse, each with
  // the budget left at its level.
  const StageStep* current = &step;
  for (std::uint32_t budget = limit;; --budget) {
    if (budget == 0) return true;
    if (const auto* loop = std::get_if<LoopUntilStep>(current)) {
      current = &*loop->body;
    } else if (const auto* each = std::get_if<ForEachStep>(current)) {
      current = &*each->body;
    } else if (const auto* sub = std::get_if<SubWorkflowStep>(current)) {
      return std::ranges::any_of(sub->workflow->stages,
                                 [&](const Stage& stage) { return exceeds_nesting(stage.step, budget - 1); });
    } else {
      return false;
    }
  }
}

std::string render_item(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return halyn_core::json::write(value);
}

halyn_core::Result<void, WorkflowError> validate_approval_input(const std::vector<ApprovalField>& fields,
                                                               const JsonMap& input) {
  for (const ApprovalField& field : fields) {
    auto found = input.find(field.name);
    if (found == input.end() || found->second.is_null()) {
      if (field.required) {
        return halyn_core::fail(WorkflowErrc::invalid_approval_input,
                                fmt::format(fmt::runtime(messages::kRequiredField), field.name));
      }
      continue;
    }
    if (field.field_type != "options" || field.options.empty()) continue;
    const Json& value = found->second;
    if (value.is_string() && std::ranges::find(field.options, value.get_ref<const std::string&>()) !=
                                 field.options.end()) {
      continue;
    }
    return halyn_core::fail(WorkflowErrc::invalid_approval_input,
                            fmt::format(fmt::runtime(messages::kNotAnOption), field.name,
                                        halyn_core::json::write(value), halyn_core::debug_quoted_list(field.options)));
  }
  return {};
}

WorkflowResult completed_result(const Workflow& workflow, std::vector<StageResult> stage_results, JsonMap state,
                                double duration_ms) {
  WorkflowResult result;
  result.workflow_id = workflow.id;
  result.workflow_name = workflow.name;
  result.status = WorkflowStatus::completed;
  result.stages = std::move(stage_results);
  result.duration_ms = duration_ms;
  result.timestamp = halyn_core::DateTime::now();
  result.final_state = std::move(state);
  return result;
}

}  // namespace halyn_workflow
