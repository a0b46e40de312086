#include "halyn/workflow/verify.hpp"

#include <algorithm>
#include <deque>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "halyn/core/text.hpp"
#include "halyn/verify/verify.hpp"
#include "halyn/workflow/engine.hpp"

namespace halyn_workflow {

namespace {

constexpr std::string_view kError = "error";
constexpr std::string_view kWarning = "warning";

using Adjacency = std::unordered_map<std::string_view, std::vector<std::string_view>>;

struct Issues {
  std::vector<WorkflowIssue>& list;

  template <class... Args>
  void error(std::optional<std::string> stage, std::string_view format, Args&&... args) {
    add(kError, std::move(stage), format, std::forward<Args>(args)...);
  }
  template <class... Args>
  void warning(std::optional<std::string> stage, std::string_view format, Args&&... args) {
    add(kWarning, std::move(stage), format, std::forward<Args>(args)...);
  }
  template <class... Args>
  void add(std::string_view severity, std::optional<std::string> stage, std::string_view format, Args&&... args) {
    list.push_back(WorkflowIssue{std::string(severity), std::move(stage),
                                 fmt::format(fmt::runtime(format), std::forward<Args>(args)...)});
  }
};

bool blank(std::string_view text) { return halyn_core::trim_whitespace(text).empty(); }

// Nested findings under this stage: "<id>.<nested id>" and `prefix` before
// the nested message.
void copy_nested(Issues& issues, const std::string& stage_id, const std::string& prefix, const Workflow& nested) {
  for (WorkflowIssue& issue : verify_workflow(nested).issues) {
    issues.add(issue.severity, fmt::format("{}.{}", stage_id, issue.stage_id.value_or("")), "{}{}", prefix,
               issue.message);
  }
}

void verify_proposal(Issues& issues, const std::string& stage_id, const std::string& label,
                     const halyn_ir::ActionProposal& proposal) {
  const auto checked = halyn_verify::verify(proposal, nullptr, nullptr, 100);
  for (const auto& finding : checked.issues) {
    if (finding.severity == halyn_verify::Severity::error) issues.error(stage_id, "[{}] {}", label, finding.message);
  }
}

void validate_dynamic_step(Issues& issues, const std::string& stage_id, const StageStep& step);

void validate_body(Issues& issues, const std::string& stage_id, const std::string& label, const StageStep& body) {
  if (const auto* proposal = std::get_if<ProposalStep>(&body)) {
    verify_proposal(issues, stage_id, fmt::format("{} body proposal", label), proposal->proposal);
  } else if (const auto* sub = std::get_if<SubWorkflowStep>(&body)) {
    copy_nested(issues, stage_id, fmt::format("[{} body sub-workflow] ", label), *sub->workflow);
  } else if (std::holds_alternative<ApprovalStep>(body)) {
    issues.error(stage_id, "{} stage '{}' body cannot be an approval gate (no pause/resume inside a loop or fan-out)",
                 label, stage_id);
  } else if (std::holds_alternative<LoopUntilStep>(body) || std::holds_alternative<ForEachStep>(body)) {
    validate_dynamic_step(issues, stage_id, body);
  } else if (const auto* deliver = std::get_if<DeliverStep>(&body)) {
    if (deliver->sinks.empty()) {
      issues.error(stage_id, "{} stage '{}' has a deliver body with no sinks (requires at least one sink)", label,
                   stage_id);
    }
    for (std::size_t i = 0; i < deliver->sinks.size(); ++i) {
      verify_proposal(issues, stage_id, fmt::format("{} body deliver sink {}", label, i), deliver->sinks[i]);
    }
  }
}

void validate_dynamic_step(Issues& issues, const std::string& stage_id, const StageStep& step) {
  if (const auto* loop = std::get_if<LoopUntilStep>(&step)) {
    if (loop->max_iterations == 0) issues.error(stage_id, "loop_until stage '{}' requires max_iterations >= 1", stage_id);
    validate_body(issues, stage_id, "loop_until", *loop->body);
  } else if (const auto* each = std::get_if<ForEachStep>(&step)) {
    if (blank(each->items_from)) issues.error(stage_id, "for_each stage '{}' requires a non-empty items_from", stage_id);
    validate_body(issues, stage_id, "for_each", *each->body);
  }
}

// Depth first from `start`, targets in adjacency order, as a recursive
// search would visit them: true at the first target found on the path.
bool has_cycle_from(const Adjacency& adjacency, std::string_view start) {
  static const std::vector<std::string_view> kNone;
  auto targets_of = [&](std::string_view node) -> const std::vector<std::string_view>& {
    auto found = adjacency.find(node);
    return found == adjacency.end() ? kNone : found->second;
  };
  std::unordered_set<std::string_view> visited{start};
  std::unordered_set<std::string_view> on_path{start};
  struct Frame {
    std::string_view node;
    std::size_t next = 0;
  };
  std::vector<Frame> stack{{start}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    const auto& targets = targets_of(top.node);
    if (top.next == targets.size()) {
      on_path.erase(top.node);
      stack.pop_back();
      continue;
    }
    const std::string_view target = targets[top.next++];
    if (on_path.contains(target)) return true;
    if (visited.insert(target).second) {
      on_path.insert(target);
      stack.push_back({target});
    }
  }
  return false;
}

}  // namespace

std::string WorkflowIssue::to_string() const {
  const halyn_core::DebugQuoteOptions quoting{.nul_as_backslash_zero = false, .escape_invisible = false};
  return fmt::format("WorkflowIssue {{ severity: {}, stage_id: {}, message: {} }}",
                     halyn_core::debug_quoted(severity, quoting),
                     stage_id ? fmt::format("Some({})", halyn_core::debug_quoted(*stage_id, quoting)) : "None",
                     halyn_core::debug_quoted(message, quoting));
}

WorkflowVerifyResult verify_workflow(const Workflow& workflow) {
  WorkflowVerifyResult result;
  Issues issues{result.issues};
  std::unordered_map<std::string_view, const Stage*> by_id;
  for (const Stage& stage : workflow.stages) {
    if (!by_id.try_emplace(stage.id, &stage).second) issues.error(stage.id, "duplicate stage id '{}'", stage.id);
  }
  const bool has_start = by_id.contains(workflow.start);
  if (!has_start) issues.error(std::nullopt, "start stage '{}' does not exist", workflow.start);
  for (const Edge& edge : workflow.edges) {
    if (!by_id.contains(edge.from)) issues.error(std::nullopt, "edge from '{}' references unknown stage", edge.from);
    if (!by_id.contains(edge.to)) issues.error(std::nullopt, "edge to '{}' references unknown stage", edge.to);
  }
  for (const Stage& stage : workflow.stages) {
    const auto* ref = stage.compensation ? std::get_if<StageRef>(&*stage.compensation) : nullptr;
    if (ref == nullptr) continue;
    auto target = by_id.find(ref->stage_id);
    if (target == by_id.end()) {
      issues.error(stage.id, "compensation for stage '{}' references unknown stage '{}'", stage.id, ref->stage_id);
    } else if (std::holds_alternative<ApprovalStep>(target->second->step)) {
      issues.error(stage.id,
                   "compensation for stage '{}' references approval gate '{}', which cannot be run as a compensation",
                   stage.id, ref->stage_id);
    }
  }
  for (const Stage& stage : workflow.stages) {
    const auto* gate = std::get_if<ApprovalStep>(&stage.step);
    if (gate == nullptr) continue;
    if (blank(gate->output_key)) {
      issues.error(stage.id, "approval stage '{}' has an empty output_key", stage.id);
    } else if (gate->output_key == "goal") {
      issues.error(stage.id, "approval stage '{}' uses reserved output_key 'goal' (the drift anchor)", stage.id);
    }
  }
  for (const Stage& stage : workflow.stages) {
    const auto* dedup = std::get_if<DedupStep>(&stage.step);
    if (dedup == nullptr) continue;
    const std::pair<std::string_view, const std::string*> fields[] = {
        {"items_from", &dedup->items_from}, {"into", &dedup->into}, {"store", &dedup->store}};
    for (const auto& [name, value] : fields) {
      if (blank(*value)) issues.error(stage.id, "dedup stage '{}' requires a non-empty {}", stage.id, name);
    }
    if (dedup->ttl_secs == 0u) {
      issues.error(stage.id,
                   "dedup stage '{}' has ttl_secs: 0, which evicts everything each run (no cross-run dedup); omit "
                   "ttl_secs to dedup forever, or use a positive window",
                   stage.id);
    }
  }
  Adjacency adjacency;
  for (const Edge& edge : workflow.edges) adjacency[edge.from].push_back(edge.to);
  for (const Stage& stage : workflow.stages) {
    const auto* deliver = std::get_if<DeliverStep>(&stage.step);
    if (deliver == nullptr) continue;
    if (deliver->sinks.empty()) issues.error(stage.id, "deliver stage '{}' requires at least one sink", stage.id);
    if (adjacency.contains(stage.id)) {
      issues.warning(stage.id, "deliver stage '{}' has outgoing edges; deliver is intended as a terminal fan-out",
                     stage.id);
    }
  }

  std::unordered_set<std::string_view> reached;
  if (has_start) {
    std::deque<std::string_view> queue{workflow.start};
    reached.insert(workflow.start);
    result.reachable_stages.push_back(workflow.start);
    while (!queue.empty()) {
      const std::string_view node = queue.front();
      queue.pop_front();
      auto targets = adjacency.find(node);
      if (targets == adjacency.end()) continue;
      for (std::string_view target : targets->second) {
        if (!reached.insert(target).second) continue;
        result.reachable_stages.emplace_back(target);
        queue.push_back(target);
      }
    }
  }
  for (const Stage& stage : workflow.stages) {
    if (reached.contains(stage.id)) continue;
    result.unreachable_stages.push_back(stage.id);
    issues.warning(stage.id, "stage '{}' is unreachable from start", stage.id);
  }
  if (has_cycle_from(adjacency, workflow.start)) {
    result.has_cycles = true;
    issues.warning(std::nullopt, "workflow contains cycles (ensure max_iterations is set)");
  }
  for (const Stage& stage : workflow.stages) {
    if (const auto* sub = std::get_if<SubWorkflowStep>(&stage.step)) {
      copy_nested(issues, stage.id, fmt::format("[sub-workflow {}] ", stage.id), *sub->workflow);
    }
  }
  for (const Stage& stage : workflow.stages) {
    if (const auto* proposal = std::get_if<ProposalStep>(&stage.step)) {
      verify_proposal(issues, stage.id, "proposal", proposal->proposal);
    } else if (const auto* deliver = std::get_if<DeliverStep>(&stage.step)) {
      for (std::size_t i = 0; i < deliver->sinks.size(); ++i) {
        verify_proposal(issues, stage.id, fmt::format("deliver sink {} ({})", i, deliver->sinks[i].id),
                        deliver->sinks[i]);
      }
    }
  }
  for (const Stage& stage : workflow.stages) validate_dynamic_step(issues, stage.id, stage.step);
  for (const Stage& stage : workflow.stages) {
    if (exceeds_nesting(stage.step, kNestingLimit)) {
      issues.error(stage.id, "stage '{}' nests loop/foreach/sub-workflow bodies deeper than the limit of {}", stage.id,
                   kNestingLimit);
    }
  }
  result.valid = std::ranges::none_of(result.issues, [](const WorkflowIssue& issue) { return issue.severity == kError; });
  return result;
}

std::vector<std::string> semantic_issues(const Workflow& workflow) {
  std::set<std::string, std::less<>> produced{"user_input", "user_query"};
  auto effects_of = [&](const halyn_ir::ActionProposal& proposal) {
    for (const auto& action : proposal.actions) {
      for (const auto& [key, value] : action.expected_effects) produced.insert(key);
    }
  };
  for (const Stage& stage : workflow.stages) {
    const std::string& id = stage.id;
    for (const char* suffix : {"succeeded", "answer", "error"}) produced.insert(fmt::format("stage.{}.{}", id, suffix));
    if (const auto* proposal = std::get_if<ProposalStep>(&stage.step)) {
      effects_of(proposal->proposal);
    } else if (const auto* loop = std::get_if<LoopUntilStep>(&stage.step)) {
      produced.insert(fmt::format("stage.{}.iteration", id));
      if (const auto* body = std::get_if<ProposalStep>(&*loop->body)) effects_of(body->proposal);
    } else if (std::holds_alternative<ForEachStep>(stage.step)) {
      produced.insert(fmt::format("foreach.{}.count", id));
    } else if (const auto* dedup = std::get_if<DedupStep>(&stage.step)) {
      produced.insert(dedup->into);
      produced.insert(fmt::format("stage.{}.unseen_count", id));
      produced.insert(fmt::format("stage.{}.total_count", id));
    } else if (std::holds_alternative<DeliverStep>(stage.step)) {
      produced.insert(fmt::format("stage.{}.delivered_count", id));
      produced.insert(fmt::format("stage.{}.failed_count", id));
    } else if (const auto* gate = std::get_if<ApprovalStep>(&stage.step)) {
      produced.insert(gate->output_key);
      for (const ApprovalField& field : gate->fields) produced.insert(fmt::format("{}.{}", gate->output_key, field.name));
    }
  }
  std::vector<std::string> warnings;
  for (const Edge& edge : workflow.edges) {
    for (const auto& condition : edge.conditions) {
      if (produced.contains(condition.key)) continue;
      warnings.push_back(fmt::format(
          "edge {}->{} branches on state key '{}', which no stage produces (the branch may never be taken)",
          edge.from, edge.to, condition.key));
    }
  }
  for (const Stage& stage : workflow.stages) {
    const auto* proposal = std::get_if<ProposalStep>(&stage.step);
    if (proposal == nullptr) continue;
    for (const auto& action : proposal->proposal.actions) {
      for (const auto& key : action.state_dependencies) {
        if (!produced.contains(key)) {
          warnings.push_back(fmt::format("stage '{}' depends on state key '{}', which no stage produces", stage.id, key));
        }
      }
    }
  }
  return warnings;
}

}  // namespace halyn_workflow
