// The one interface through which every multi-agent run starts an agent.
//
// Patterns and workflows never talk to a model themselves: they hand an
// `AgentSpec` and a task text to a runner and get an `AgentOutput` back. A
// failure reaches the caller either as an output whose `error` is set or as
// a `MultiError`.
//
// Thread-safety: runners are held through std::shared_ptr and one runner
// serves every agent of a run, also agents running at the same time on
// different threads; implementations must allow concurrent calls.
#pragma once

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "halyn/multi/agent.hpp"
#include "halyn/multi/error.hpp"

namespace halyn_multi {

class AgentRunner {
 public:
  virtual ~AgentRunner() = default;

  // Runs the agent `spec` on `task`. The operation may be resumed on any
  // worker thread of the async runtime.
  virtual boost::asio::awaitable<std::expected<AgentOutput, MultiError>> run(AgentSpec spec, std::string task) = 0;
};

}  // namespace halyn_multi
