// What the hand-off tools share: starting one agent of their own for a tool
// call under the run's budget, and refusing a call.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "halyn/ir/results.hpp"
#include "halyn/multi/agent.hpp"
#include "halyn/multi/agent_runner.hpp"
#include "halyn/multi/patterns/tool_texts.hpp"
#include "halyn/multi/shared.hpp"

namespace halyn_multi::patterns::detail {

// What one started agent came to: the text the calling agent gets as the
// tool's output, and whether the runner returned an output.
struct StartedAgent {
  std::string text;
  bool success = false;
};

// Admits `spec` under the run's budget (a refusal's text is the answer),
// runs it on `task` with a runtime over the run's services holding its own
// tools by name (no executor installed; a proposal that finds the store's
// proposal lock held is refused at once, see
// Runtime::refusing_a_held_proposal_lock) and a new empty mailbox, and
// charges its tokens as SharedInfra::record_output does. A runner failure is
// answered with `failure_format` filled with `label` and the error's text;
// an output, also one whose `error` is set, with its answer.
boost::asio::awaitable<StartedAgent> run_started_agent(const RunServices& services, AgentRunner& runner,
                                                       AgentSpec spec, std::string task,
                                                       std::string_view failure_format, std::string label);

// A refusal of the call: the calling agent sees the text as the call's
// error, which may be retried.
template <class... Args>
halyn_ir::ToolFailure refusal(ToolTextErrc kind, Args&&... args) {
  return halyn_ir::ToolFailure(halyn_core::make_error(kind, std::forward<Args>(args)...).message);
}

}  // namespace halyn_multi::patterns::detail
