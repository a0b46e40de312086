#include "machinery/exceptions.hpp"

#include <stdexcept>
#include <string>

namespace halyn_ffi_python {
namespace {

pybind11::handle new_exception_type(const char* qualified_name) {
  PyObject* type = PyErr_NewException(qualified_name, PyExc_Exception, nullptr);
  if (type == nullptr) {
    PyErr_Clear();
    throw std::runtime_error(std::string("initialising the new exception type ") + qualified_name + " failed");
  }
  return type;
}

}  // namespace

pybind11::handle daemon_rpc_error_type() {
  static pybind11::handle type = new_exception_type("halyn_runtime.DaemonRpcError");
  return type;
}

pybind11::handle terminal_tool_error_type() {
  static pybind11::handle type = new_exception_type("halyn_runtime.TerminalToolError");
  return type;
}

}  // namespace halyn_ffi_python
