// The display texts of the workflow errors, and the wrap of a pattern's error.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "halyn/workflow/error.hpp"

namespace workflow_error_test {

using halyn_core::FailureClass;
using halyn_core::make_error;
using halyn_workflow::WorkflowErrc;
using halyn_workflow::WorkflowError;

TEST(WorkflowError, DisplayTexts) {
  struct Row {
    WorkflowError error;
    std::string text;
  };
  const Row rows[] = {
      {make_error(WorkflowErrc::stage_failed, "tournament", "requires at least 3 agents (>=2 competitors + 1 judge)"),
       "stage 'tournament' failed: requires at least 3 agents (>=2 competitors + 1 judge)"},
      {make_error(WorkflowErrc::stage_failed, "a", ""), "stage 'a' failed: "},
      {make_error(WorkflowErrc::edge_condition_unsatisfied, "a", "b"), "edge condition unsatisfied: a -> b"},
      {make_error(WorkflowErrc::compensation_failed, "a", "why"), "compensation failed at stage 'a': why"},
      {make_error(WorkflowErrc::verification_failed, "d"), "workflow verification failed: d"},
      {make_error(WorkflowErrc::stage_not_found, "x"), "stage not found: 'x'"},
      {make_error(WorkflowErrc::no_start_stage), "no start stage defined"},
      {make_error(WorkflowErrc::agent_failed, "agent 'a' failed: boom"), "agent error: agent 'a' failed: boom"},
      {make_error(WorkflowErrc::cycle_limit, std::uint32_t{0}), "cycle limit reached after 0 iterations"},
      {make_error(WorkflowErrc::cycle_limit, UINT32_MAX), "cycle limit reached after 4294967295 iterations"},
      {make_error(WorkflowErrc::stage_timeout, "fetch", std::uint64_t{1500}), "stage 'fetch' timed out after 1500ms"},
      {make_error(WorkflowErrc::invalid_resume, "stage 'g' is not an approval gate"),
       "invalid resume: stage 'g' is not an approval gate"},
      {make_error(WorkflowErrc::invalid_approval_input, "required field 'priority' is missing"),
       "invalid approval input: required field 'priority' is missing"},
      {make_error(WorkflowErrc::approval_in_sub_workflow, "inner"),
       "approval gates inside sub-workflows are not yet supported (stage 'inner')"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.error.display(), row.text);
}

TEST(WorkflowError, APatternFailureKeepsItsTextAndClass) {
  const halyn_multi::MultiError refused =
      make_error(halyn_multi::MultiErrc::agent_failed, "r", "busy").keep_class(FailureClass::unavailable);
  const WorkflowError wrapped = refused;
  EXPECT_EQ(wrapped.kind, WorkflowErrc::agent_failed);
  EXPECT_EQ(wrapped.display(), "agent error: agent 'r' failed: busy");
  EXPECT_EQ(wrapped.failure_class(), FailureClass::unavailable);
  EXPECT_EQ(WorkflowError(make_error(halyn_multi::MultiErrc::agent_failed, "r", "x")).failure_class(),
            FailureClass::internal);
}

}  // namespace workflow_error_test
