// The host tool runner of in-process proposal runs: tools written in Python.
//
// `tool_fn(tool_name, params_json) -> str` is called with two positional str
// (the parameters as compact JSON text) and must answer one JSON value as
// str. Raising TerminalToolError (or a subclass) makes the failure terminal;
// any other exception is an ordinary, retryable failure. No operation raises
// into Python: every failure is answered as a value.
//
// Thread-safety: one object serves every action of a run, concurrently; the
// calls into `tool_fn` wait in one queue, served by one pool thread while
// they return at once and by more while some wait with the interpreter lock
// given back (see python_call_queue.hpp); JSON work runs outside the
// interpreter lock.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

#include "halyn/engine/tool_executor.hpp"
#include "machinery/py_ref.hpp"
#include "machinery/python_call_queue.hpp"

namespace halyn_ffi_python {

class PyToolExecutor final : public halyn_engine::ToolExecutor {
 public:
  // Any object is accepted; one that cannot be called fails each call.
  // Needs the interpreter lock.
  explicit PyToolExecutor(pybind11::handle tool_fn);
  // Takes over a reference made earlier (a converted callable argument); no
  // lock needed.
  explicit PyToolExecutor(PyRef tool_fn);

  // Calls `tool_fn` with the call's tool and parameters; the rest of the call
  // is not used. Every richer operation answers as this one, with no state
  // changes.
  halyn_engine::ToolAnswer<halyn_core::json::Json> execute(halyn_engine::ToolInvocation call) override;

  // The value operation richest in the chain, answered directly rather than
  // through the chain of defaults: each link of the chain is a coroutine
  // frame that a run of a thousand concurrent actions keeps alive a
  // thousand times while their calls wait for Python.
  halyn_engine::ToolAnswer<halyn_engine::ToolExecution> execute_classified(halyn_engine::ToolInvocation call) override;

  // The operation the executor calls: the parameters are written once, from
  // the action's own, and the answer text is handed back unread (the
  // executor reads it once, as `execute` would).
  halyn_engine::ToolAnswer<halyn_engine::ToolTextExecution> execute_as_text(halyn_engine::ToolTextCall call) override;

 private:
  // `tool_fn`'s answer to `tool` and `params_json`, as the operation
  // answering `Answer` gives it.
  template <class Answer>
  halyn_engine::ToolAnswer<Answer> answer(std::string tool, std::string params_json);

  // Needs the interpreter lock.
  halyn_core::Result<std::string, halyn_engine::ToolFailure> call_tool_fn(const std::string& tool,
                                                                          const std::string& params_json) const;

  PyRef tool_fn_;
  PythonCallQueue python_calls_;
};

// "{label}: {rendering of the exception}", terminal exactly when the exception
// is a TerminalToolError or a subclass. Consumes the exception; needs the
// interpreter lock.
halyn_engine::ToolFailure py_tool_failure(pybind11::error_already_set error, std::string_view label);

}  // namespace halyn_ffi_python
