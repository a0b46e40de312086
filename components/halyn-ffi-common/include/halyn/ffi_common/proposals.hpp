// The proposal methods that hand a plan to the daemon without running it:
// verification against the daemon's current state and registered tools, and
// the workflow builder. (`submit_proposal`, which runs one, is a body of
// runtime_methods.hpp.)
//
// A malformed proposal is the caller's mistake, found before the daemon is
// asked (ValueError); a malformed builder request is read inside the call
// (RuntimeError), as every request text of the method table is.
#pragma once

#include "halyn/ffi_common/method_table.hpp"

namespace halyn_ffi_common::proposals {

inline constexpr RowParam kProposal[] = {
    {.name = "proposal_json", .kind = MemberKind::json, .member = "proposal", .json_error = CallErrc::invalid_proposal_json},
};

inline constexpr MethodRow kMethods[] = {
    {.name = "verify_proposal",
     .method = "verify",
     .form = ParamsForm::members,
     .members = kProposal,
     .description = "Have the daemon verify an action proposal against its current state and registered tools "
                    "without running it; returns {valid, issues, simulated_state, execution_levels, conflicts, "
                    "evidence} as JSON text. Raises ValueError for malformed proposal JSON."},
    {.name = "build_workflow",
     .method = "builder.build",
     .request_error = CallErrc::invalid_builder_request,
     .description = "Have the daemon's builder turn a request {goal, existing?, max_attempts?} into a runnable "
                    "workflow checked against its catalog of tools and models; returns {valid, workflow, issues, "
                    "warnings, attempts} as JSON text."},
};

}  // namespace halyn_ffi_common::proposals
