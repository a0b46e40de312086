// `execute`: one proposal run in this process, its host tools served by a
// Python callable.
#include <memory>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/ffi_common/proposal_execution.hpp"
#include "halyn/ir/results.hpp"
#include "machinery/docs.hpp"
#include "machinery/py_tool_executor.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

const auto kExecute = function(lock_released_by_body, "execute", arg<std::string>("proposal_json"),
                               arg<std::vector<std::string>>("tool_names"), arg<PyRef>("tool_fn"));

}  // namespace

void bind_execute_function(py::module_& m) {
  def_function(m, kExecute, kNoDescription,
               [](const std::string& proposal_json, std::vector<std::string> tool_names, PyRef tool_fn) {
                 // Read before anything is built: a malformed proposal never
                 // reaches tool_fn.
                 auto proposal = value_or_raise(halyn_core::json::read<halyn_ir::ActionProposal>(proposal_json),
                                                PyExc_ValueError);
                 auto tools = std::make_shared<PyToolExecutor>(std::move(tool_fn));
                 auto result = run_async(halyn_ffi_common::execute_proposal(
                     std::move(proposal), std::move(tool_names), std::move(tools)));
                 return to_py_str(value_or_raise(halyn_ir::write_json(result)));
               });
}

}  // namespace halyn_ffi_python
