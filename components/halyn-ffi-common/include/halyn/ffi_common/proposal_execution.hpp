// The bridge of `execute`: one proposal run to its end in this process.
//
// Each run builds a fresh executor runtime (its own state store, event log,
// policy engine, caches, ledgers and tool registry), hands it the host's
// tool executor, declares the host's tool names and runs the proposal; the
// runtime and everything it holds are dropped before the result is answered,
// so no state, cached result or event of one run is seen by another.
//
// Thread-safety: any number of runs at once, on any runtime threads; they
// share only what `tools` shares.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/engine/tool_executor.hpp"
#include "halyn/ir/proposal.hpp"
#include "halyn/ir/results.hpp"

namespace halyn_ffi_common {

// Registers `tool_names` in list order (a repeated name leaves one
// declaration), each as a bare user-defined tool served by `tools`, then runs
// `proposal`. Never fails: failed, rejected and skipped actions are recorded
// in the result.
boost::asio::awaitable<halyn_ir::ProposalResult> execute_proposal(halyn_ir::ActionProposal proposal,
                                                                  std::vector<std::string> tool_names,
                                                                  std::shared_ptr<halyn_engine::ToolExecutor> tools);

}  // namespace halyn_ffi_common
