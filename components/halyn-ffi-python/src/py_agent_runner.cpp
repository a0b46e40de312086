#include "py_agent_runner.hpp"

#include <string>

#include "bridge_exceptions.hpp"
#include "errors.hpp"
#include "entry.hpp"
#include "handler_slots.hpp"
#include "python_calls.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {

PyAgentRunner::PyAgentRunner(py::handle agent_fn) : agent_fn_(agent_fn) {}

boost::asio::awaitable<std::expected<halyn_multi::AgentOutput, halyn_multi::MultiError>> PyAgentRunner::run(
    halyn_multi::AgentSpec spec, std::string task, halyn_engine::executor::Runtime&,
    std::shared_ptr<halyn_multi::Mailbox>) {
  namespace json = halyn_core::json;
  std::string spec_json = json::write(spec);
  auto answer = co_await python_calls_.call([&]() -> std::expected<std::string, std::string> {
    auto outcome = call_with_texts(agent_fn_.get(), spec_json, task);
    if (!outcome) return std::unexpected(render_exception(outcome.error()));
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

std::shared_ptr<halyn_multi::AgentRunner> resolve_agent_runner(std::optional<py::handle> agent_fn) {
  if (agent_fn && !agent_fn->is_none()) return std::make_shared<PyAgentRunner>(*agent_fn);
  if (auto registered = agent_runner_slot().current()) return std::make_shared<PyAgentRunner>(*registered);
  raise_bridge_error(halyn_core::make_error(halyn_ffi_common::CallErrc::no_agent_runner));
}

}  // namespace halyn_ffi_python
