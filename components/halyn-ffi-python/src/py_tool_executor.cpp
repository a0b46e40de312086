#include "py_tool_executor.hpp"

#include <type_traits>

#include "entry.hpp"
#include "halyn/core/json_codec.hpp"
#include "errors.hpp"
#include "exceptions.hpp"
#include "py_text.hpp"
#include "python_calls.hpp"

namespace py = pybind11;
using halyn_engine::ToolFailure;

namespace halyn_ffi_python {

ToolFailure py_tool_failure(py::error_already_set error, std::string_view label) {
  bool terminal = error.matches(terminal_tool_error_type());
  return ToolFailure{std::string(label) + ": " + render_exception(error), terminal};
}

PyToolExecutor::PyToolExecutor(py::handle tool_fn) : tool_fn_(tool_fn) {}

PyToolExecutor::PyToolExecutor(PyRef tool_fn) : tool_fn_(std::move(tool_fn)) {}

template <class Answer>
halyn_engine::ToolAnswer<Answer> PyToolExecutor::answer(halyn_engine::ToolInvocation call) {
  // JSON is written and read outside the interpreter lock, so concurrent
  // calls hold it only for the Python call itself.
  std::string params_json = halyn_core::json::write(call.parameters);
  HALYN_CO_ASSIGN_OR_RETURN(auto text,
                            co_await python_calls_.call([&] { return call_tool_fn(call.tool, params_json); }));
  auto output = halyn_core::json::parse(text);
  if (!output) {
    co_return std::unexpected(ToolFailure(
        halyn_core::make_error(FfiErrc::invalid_tool_result_json, output.error().message).message));
  }
  if constexpr (std::is_same_v<Answer, halyn_engine::ToolExecution>) {
    co_return halyn_engine::ToolExecution::output_only(std::move(*output));
  } else {
    co_return std::move(*output);
  }
}

halyn_engine::ToolAnswer<halyn_core::json::Json> PyToolExecutor::execute(halyn_engine::ToolInvocation call) {
  return answer<halyn_core::json::Json>(std::move(call));
}

halyn_engine::ToolAnswer<halyn_engine::ToolExecution> PyToolExecutor::execute_classified(
    halyn_engine::ToolInvocation call) {
  return answer<halyn_engine::ToolExecution>(std::move(call));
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
