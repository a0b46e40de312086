// The bridge of `execute`: one proposal run to its end in this process.
//
// Each run builds a fresh executor runtime (its own state store, event log,
// policy engine, caches, ledgers and tool registry), hands it the host's
// tool executor, declares the host's tool names and runs the proposal. The
// host's tool executor is released before the result is answered; the rest
// of the runtime (its event log above all) is freed just after, on the
// blocking pool, so the caller does not wait for it. Nothing of one run is
// seen by another, and the freeing touches nothing the host can observe.
//
// Thread-safety: any number of runs at once, on any runtime threads; they
// share only what `tools` shares.
#pragma once

#include <chrono>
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

// Waits, at most `limit`, until the runtimes of answered runs are all freed;
// false if some are still being freed. For the process's exit, before the
// shared runtime stops.
bool wait_for_run_teardowns(std::chrono::milliseconds limit);

}  // namespace halyn_ffi_common
