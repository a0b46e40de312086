// The one interface through which every multi-agent run starts an agent.
//
// Patterns and workflows never talk to a model themselves: they hand an
// `AgentSpec` and a task text to a runner, with the executor and the mailbox
// the agent may use, and get an `AgentOutput` back. A failure reaches the
// caller either as an output whose `error` is set or as a `MultiError`.
//
// Thread-safety: runners are held through std::shared_ptr and one runner
// serves every agent of a run, also agents running at the same time on
// different threads; implementations must allow concurrent calls.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "halyn/engine/runtime.hpp"
#include "halyn/multi/agent.hpp"
#include "halyn/multi/error.hpp"
#include "halyn/multi/mailbox.hpp"

namespace halyn_multi {

class AgentRunner {
 public:
  virtual ~AgentRunner() = default;

  // Runs the agent `spec` on `task`. `runtime` is the executor made for this
  // call (shared or isolated, see SharedInfra) through which the agent's tool
  // proposals run; `mailbox` is the run's message board, or a new empty one
  // for a caller without messaging. Both are borrowed until the operation
  // ends, which may resume on any worker thread of the async runtime. A
  // runner answers with the agent's name in the output.
  virtual boost::asio::awaitable<std::expected<AgentOutput, MultiError>> run(
      AgentSpec spec, std::string task, halyn_engine::executor::Runtime& runtime,
      std::shared_ptr<Mailbox> mailbox) = 0;
};

}  // namespace halyn_multi
