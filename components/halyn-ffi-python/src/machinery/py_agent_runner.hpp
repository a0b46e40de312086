// The agent runner of in-process multi-agent runs: agents written in Python.
//
// `agent_fn(spec_json, task) -> str` receives the agent's AgentSpec as compact
// JSON text and the task, and answers one AgentOutput JSON object; the
// executor and the mailbox of the call stay on this side. Every
// failure of that call (an exception, a result that is not a str, text that
// is not AgentOutput JSON) fails the agent with "agent '{name}' failed:
// {reason}"; nothing is raised into Python. Except an interruption: once an
// agent function raised KeyboardInterrupt or SystemExit, the runner starts
// no further agent (each fails at once, without a call into Python), and the
// call that ran them raises that exception as itself once the pattern or
// workflow ended, the agents that were running by then included
// (`run_agents`).
//
// Thread-safety: one runner serves the agents of a run concurrently; the
// calls into `agent_fn` wait in one queue of the runner's own, served by one
// pool thread while they return at once and by more while some wait with
// the interpreter lock given back (see python_call_queue.hpp); JSON work
// runs outside the interpreter lock.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "halyn/multi/agent_runner.hpp"
#include "machinery/entry.hpp"
#include "machinery/py_ref.hpp"
#include "machinery/python_call_queue.hpp"

namespace halyn_ffi_python {

class PyAgentRunner final : public halyn_multi::AgentRunner {
 public:
  // Any object is accepted; one that cannot be called fails each agent.
  // Needs the interpreter lock.
  explicit PyAgentRunner(pybind11::handle agent_fn);

  boost::asio::awaitable<std::expected<halyn_multi::AgentOutput, halyn_multi::MultiError>> run(
      halyn_multi::AgentSpec spec, std::string task, halyn_engine::executor::Runtime& runtime,
      std::shared_ptr<halyn_multi::Mailbox> mailbox) override;

  // Raises, as itself, the KeyboardInterrupt or SystemExit an agent
  // function raised, if one did. Needs the interpreter lock.
  void raise_interruption();

 private:
  PyRef agent_fn_;
  PythonCallQueue python_calls_;
  // The first interruption, kept with the interpreter lock held; the flag is
  // set once it is, for the agents that start without the lock.
  std::optional<pybind11::error_already_set> interruption_;
  std::atomic<bool> interrupted_ = false;
};

// Runs `body`, a bridge body whose agents `runner` runs, through run_async
// and answers its result, unless an agent function raised KeyboardInterrupt
// or SystemExit: that is raised instead. Needs the interpreter lock.
template <class Body>
auto run_agents(PyAgentRunner& runner, Body body) {
  auto result = run_async(std::move(body));
  runner.raise_interruption();
  return result;
}

// The runner of `agent_fn` when given (not None), else of the function given
// to register_agent_runner; RuntimeError "no agent runner: ..." when there is
// neither. Needs the interpreter lock.
std::shared_ptr<PyAgentRunner> resolve_agent_runner(std::optional<pybind11::handle> agent_fn);

}  // namespace halyn_ffi_python
