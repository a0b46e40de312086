// One agent run as a pattern starts one on its own (a synthesizer, a
// supervisor, a judge, a reducer): admitted by the run's budget, on a fresh
// runtime over the run's services (the agent's tools registered with
// `with_tools`) with a fresh mailbox; a successful output is charged to
// the budget (SharedInfra::record_output) before the pattern sees it.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "halyn/multi/agent.hpp"
#include "halyn/multi/agent_runner.hpp"
#include "halyn/multi/budget.hpp"
#include "halyn/multi/error.hpp"
#include "halyn/multi/shared.hpp"

namespace halyn_multi::patterns::detail {

// Exactly one member is set.
struct AgentStep {
  // The budget refused the agent; it did not run.
  std::optional<BudgetError> refused;
  std::optional<MultiError> failed;
  std::optional<AgentOutput> output;
};

boost::asio::awaitable<AgentStep> run_agent_step(const SharedInfra& infra, AgentRunner& runner, AgentSpec spec,
                                                 std::string task, bool with_tools = false);

}  // namespace halyn_multi::patterns::detail
