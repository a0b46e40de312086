// The host tool runner of in-process proposal runs: tools written in Python.
//
// `tool_fn(tool_name, params_json) -> str` is called with two positional str
// (the parameters as compact JSON text) and must answer one JSON value as
// str. Raising TerminalToolError (or a subclass) makes the failure terminal;
// any other exception is an ordinary, retryable failure. No operation raises
// into Python: every failure is answered as a value.
//
// Thread-safety: one object serves every action of a run, concurrently; calls
// into `tool_fn` are serialised by the interpreter lock, JSON work runs
// outside it.
#pragma once

#include <pybind11/pybind11.h>

#include <string_view>

#include "halyn/engine/tool_executor.hpp"
#include "py_ref.hpp"

namespace halyn_ffi_python {

class PyToolExecutor final : public halyn_engine::ToolExecutor {
 public:
  // Any object is accepted; one that cannot be called fails each call.
  // Needs the interpreter lock.
  explicit PyToolExecutor(pybind11::handle tool_fn);

  // The classified call, its failure reduced to the message.
  halyn_engine::ToolAnswer<nlohmann::json> execute(std::string tool, nlohmann::json parameters) override;

  // Calls `tool_fn`; the context is ignored and state_changes is always empty.
  boost::asio::awaitable<std::expected<halyn_engine::ToolExecution, halyn_engine::ToolFailure>> execute_classified(
      std::string tool, nlohmann::json parameters, std::string action_id, std::optional<std::uint64_t> timeout_ms,
      std::optional<std::string> session_id, std::uint32_t attempt, halyn_core::json::JsonMap expected_effects,
      std::optional<nlohmann::json> returns_schema) override;

 private:
  boost::asio::awaitable<std::expected<halyn_engine::ToolExecution, halyn_engine::ToolFailure>> call(
      std::string tool, nlohmann::json parameters);
  // Needs the interpreter lock.
  std::expected<std::string, halyn_engine::ToolFailure> call_tool_fn(const std::string& tool,
                                                                     const std::string& params_json) const;

  PyRef tool_fn_;
};

// "{label}: {rendering of the exception}", terminal exactly when the exception
// is a TerminalToolError or a subclass. Consumes the exception; needs the
// interpreter lock.
halyn_engine::ToolFailure py_tool_failure(pybind11::error_already_set error, std::string_view label);

}  // namespace halyn_ffi_python
