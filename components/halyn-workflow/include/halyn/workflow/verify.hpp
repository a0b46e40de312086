// The static workflow checker: what is wrong with a workflow document,
// found without running anything.
//
// `verify_workflow` lists broken references, unreachable stages, a cycle
// reachable from the start, misconfigured steps, proposals that fail the
// proposal check (errors only), and nesting the engine refuses, in a fixed
// order of passes (duplicate ids, start, edges, compensations, approvals,
// dedups, delivers, reachability, cycles, sub-workflows, proposals, loop
// and for-each bodies, nesting); sub-workflow findings are copied in with
// "<stage>.<nested stage>" and a "[sub-workflow <stage>]" prefix. The
// document is valid when no finding is an error. `semantic_issues` lists
// the state keys that edge conditions and proposal dependencies read but no
// stage writes.
//
// The cycle search walks an explicit stack, so a chain of any length is
// checked in constant native stack; the recursion into nested workflows
// and bodies is bounded by the reader's depth limit.
//
// Thread-safety: pure functions over a borrowed document.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "halyn/workflow/types.hpp"

namespace halyn_workflow {

struct WorkflowIssue {
  // "error" or "warning".
  std::string severity;
  // None for a finding about the whole workflow.
  std::optional<std::string> stage_id;
  std::string message;

  // WorkflowIssue { severity: "error", stage_id: Some("s"), message: "…" },
  // texts quoted with \" \\ and the control characters escaped (NUL as
  // \u{0}), every other character as itself.
  std::string to_string() const;
};

struct WorkflowVerifyResult {
  std::vector<WorkflowIssue> issues;
  // Every name reached from the start along edges, targets naming no stage
  // included, in the order first reached.
  std::vector<std::string> reachable_stages;
  // Stage ids not reached, in document order.
  std::vector<std::string> unreachable_stages;
  bool valid = true;
  bool has_cycles = false;
};

WorkflowVerifyResult verify_workflow(const Workflow& workflow);

std::vector<std::string> semantic_issues(const Workflow& workflow);

}  // namespace halyn_workflow
