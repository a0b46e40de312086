#include "machinery/py_agent_runner.hpp"

#include <string>

#include "machinery/bridge_exceptions.hpp"
#include "machinery/entry.hpp"
#include "machinery/errors.hpp"
#include "machinery/handler_slots.hpp"
#include "machinery/python_calls.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {

namespace {
// The reason of agents failed by an interruption; the call raises the
// interruption itself, so no caller sees it in a result.
constexpr std::string_view kInterrupted = "interrupted";
}  // namespace

PyAgentRunner::PyAgentRunner(py::handle agent_fn) : agent_fn_(agent_fn) {}

boost::asio::awaitable<std::expected<halyn_multi::AgentOutput, halyn_multi::MultiError>> PyAgentRunner::run(
    halyn_multi::AgentSpec spec, std::string task, halyn_engine::executor::Runtime&,
    std::shared_ptr<halyn_multi::Mailbox>) {
  namespace json = halyn_core::json;
  std::string spec_json = json::write(spec);
  if (interrupted_.load(std::memory_order_acquire)) {
    co_return halyn_core::fail(halyn_multi::MultiErrc::agent_failed, spec.name, std::string(kInterrupted));
  }
  auto answer = co_await python_calls_.call([&]() -> std::expected<std::string, std::string> {
    // Looked at again with the lock held: the interruption may have come
    // while this call waited in the queue.
    if (interruption_) return std::unexpected(std::string(kInterrupted));
    auto outcome = call_with_texts(agent_fn_.get(), spec_json, task);
    if (!outcome) {
      if (outcome.error().matches(PyExc_KeyboardInterrupt) || outcome.error().matches(PyExc_SystemExit)) {
        interruption_.emplace(std::move(outcome.error()));
        interrupted_.store(true, std::memory_order_release);
        return std::unexpected(std::string(kInterrupted));
      }
      return std::unexpected(render_exception(outcome.error()));
    }
    return str_result(*outcome);
  });
  std::string reason;
  if (!answer) {
    reason = ffi_text(FfiErrc::python_agent_error, answer.error());
  } else if (auto output = json::read<halyn_multi::AgentOutput>(*answer)) {
    co_return std::move(*output);
  } else {
    reason = ffi_text(FfiErrc::invalid_agent_output, output.error().message);
  }
  co_return halyn_core::fail(halyn_multi::MultiErrc::agent_failed, spec.name, reason);
}

void PyAgentRunner::raise_interruption() {
  if (!interruption_) return;
  py::error_already_set raised = std::move(*interruption_);
  interruption_.reset();
  throw raised;
}

std::shared_ptr<PyAgentRunner> resolve_agent_runner(std::optional<py::handle> agent_fn) {
  if (agent_fn && !agent_fn->is_none()) return std::make_shared<PyAgentRunner>(*agent_fn);
  if (auto registered = agent_runner_slot().current()) return std::make_shared<PyAgentRunner>(*registered);
  raise_bridge_error(halyn_core::make_error(halyn_ffi_common::CallErrc::no_agent_runner));
}

}  // namespace halyn_ffi_python
