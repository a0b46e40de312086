// The static checks a proposal passes before it may run.
//
// The verify gate runs the static verification of a proposal over a state
// snapshot and keeps only the findings that must stop it: an invalid verdict
// alone stops nothing, and findings the executor settles at run time
// (repeated calls, failing preconditions, dependencies produced later) never
// block. The pipeline applies it to revised plans only.
//
// The transaction pre-check runs only in strict-transaction mode: the
// proposal's conflicts with the current versioned state are logged as
// consecutive `transaction_conflict` events and the actions involved are
// answered; with strict mode off it costs one read lock and nothing else.
//
// Thread-safety: `verify_gate` functions are pure; `transaction_precheck`
// takes the runtime's locks briefly.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/ir/proposal.hpp"
#include "halyn/state/state_store.hpp"
#include "halyn/verify/verify.hpp"

namespace halyn_engine::verify_gate {

// The blocking issues, in the verification's order: none when the result is
// valid, whatever it reports. With schemas the proposal is verified against
// them, otherwise without a tool registry; the snapshot is the initial state.
std::vector<halyn_verify::VerifyIssue> blocking_errors(const halyn_ir::ActionProposal& proposal,
                                                       const halyn_state::StateMap& snapshot,
                                                       const halyn_verify::ToolSchemas& tool_schemas,
                                                       std::size_t max_actions);

// An error whose message is none of the findings settled at run time.
bool is_blocking_issue(const halyn_verify::VerifyIssue& issue);

}  // namespace halyn_engine::verify_gate

namespace halyn_engine::executor {

class Runtime;

// The ids of every action in a transactional conflict with the current
// state; empty when there is none or strict mode is off.
boost::asio::awaitable<std::set<std::string, std::less<>>> transaction_precheck(
    Runtime& runtime, const halyn_ir::ActionProposal& proposal);

}  // namespace halyn_engine::executor
