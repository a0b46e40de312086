#include "machinery/py_tool_executor.hpp"

#include <type_traits>

#include "halyn/core/json_codec.hpp"
#include "machinery/entry.hpp"
#include "machinery/errors.hpp"
#include "machinery/exceptions.hpp"
#include "machinery/py_text.hpp"
#include "machinery/python_calls.hpp"

namespace py = pybind11;
using halyn_engine::ToolFailure;

namespace halyn_ffi_python {

ToolFailure py_tool_failure(py::error_already_set error, std::string_view label) {
  bool terminal = error.matches(terminal_tool_error_type());
  return ToolFailure{std::string(label) + ": " + render_exception(error), terminal};
}

PyToolExecutor::PyToolExecutor(py::handle tool_fn) : tool_fn_(tool_fn) {}

PyToolExecutor::PyToolExecutor(PyRef tool_fn) : tool_fn_(std::move(tool_fn)) {}

// JSON is written by the non-coroutine operations below, on the caller's
// thread, and read after the call returns: concurrent calls hold the
// interpreter lock only for the Python call itself.
template <class Answer>
halyn_engine::ToolAnswer<Answer> PyToolExecutor::answer(std::string tool, std::string params_json) {
  HALYN_CO_ASSIGN_OR_RETURN(auto text, co_await python_calls_.call([&] { return call_tool_fn(tool, params_json); }));
  if constexpr (std::is_same_v<Answer, halyn_engine::ToolTextExecution>) {
    co_return halyn_engine::ToolTextExecution{halyn_engine::ToolOutput::text(std::move(text)), {}};
  } else {
    HALYN_CO_ASSIGN_OR_RETURN(auto output, halyn_engine::ToolOutput::text(std::move(text)).read());
    if constexpr (std::is_same_v<Answer, halyn_engine::ToolExecution>) {
      co_return halyn_engine::ToolExecution::output_only(std::move(output));
    } else {
      co_return std::move(output);
    }
  }
}

halyn_engine::ToolAnswer<halyn_core::json::Json> PyToolExecutor::execute(halyn_engine::ToolInvocation call) {
  return answer<halyn_core::json::Json>(std::move(call.tool), halyn_core::json::write(call.parameters));
}

halyn_engine::ToolAnswer<halyn_engine::ToolExecution> PyToolExecutor::execute_classified(
    halyn_engine::ToolInvocation call) {
  return answer<halyn_engine::ToolExecution>(std::move(call.tool), halyn_core::json::write(call.parameters));
}

halyn_engine::ToolAnswer<halyn_engine::ToolTextExecution> PyToolExecutor::execute_as_text(
    halyn_engine::ToolTextCall call) {
  return answer<halyn_engine::ToolTextExecution>(std::move(call.call.tool), call.parameters_text());
}

halyn_core::Result<std::string, ToolFailure> PyToolExecutor::call_tool_fn(const std::string& tool,
                                                                      const std::string& params_json) const {
  auto answer = call_with_texts(tool_fn_.get(), tool, params_json);
  if (!answer) return std::unexpected(py_tool_failure(std::move(answer.error()), kPythonToolError));
  auto text = str_result(*answer);
  if (!text) return std::unexpected(ToolFailure(std::string(kPythonToolError) + ": " + text.error()));
  return std::move(*text);
}

}  // namespace halyn_ffi_python
