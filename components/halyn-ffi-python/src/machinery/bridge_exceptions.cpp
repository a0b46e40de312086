#include "machinery/bridge_exceptions.hpp"

#include <pybind11/pybind11.h>

#include "halyn/core/json_codec.hpp"
#include "machinery/entry.hpp"
#include "machinery/exceptions.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

using halyn_ffi_common::BridgeErrc;

// Sets attribute `name` of `object`; a failure leaves it unset, silently.
void set_attribute_quietly(py::handle object, const char* name, py::handle value) {
  if (!value || PyObject_SetAttrString(object.ptr(), name, value.ptr()) < 0) PyErr_Clear();
}

// What `json.loads` makes of `data`; a null object when any step fails.
py::object loaded(const halyn_core::json::Json& data) {
  try {
    return py::module_::import("json").attr("loads")(to_py_str(halyn_core::json::write(data)));
  } catch (py::error_already_set&) {
    PyErr_Clear();
    return py::object();
  }
}

[[noreturn]] void raise_daemon_rpc_error(const halyn_proto::DaemonRpcError& error) {
  py::object message = to_py_str(error.message);
  py::object instance = daemon_rpc_error_type()(message);
  set_attribute_quietly(instance, "code", py::int_(error.code));
  set_attribute_quietly(instance, "message", message);
  if (error.data) set_attribute_quietly(instance, "data", loaded(*error.data));
  PyErr_SetObject(daemon_rpc_error_type().ptr(), instance.ptr());
  throw py::error_already_set();
}

}  // namespace

void raise_bridge_error(const halyn_ffi_common::BridgeError& error) {
  switch (error.kind) {
    case BridgeErrc::value_error: raise_python(PyExc_ValueError, error.message);
    case BridgeErrc::type_error: raise_python(PyExc_TypeError, error.message);
    case BridgeErrc::runtime_error: break;
    case BridgeErrc::daemon_rpc_error:
      if (error.rpc) raise_daemon_rpc_error(*error.rpc);
      break;
    case BridgeErrc::terminal_tool_error: raise_python(terminal_tool_error_type().ptr(), error.message);
    case BridgeErrc::panic: raise_runtime_refusal(error.message);
  }
  raise_python(PyExc_RuntimeError, error.message);
}

void raise_function_error(const halyn_ffi_common::BridgeError& error) {
  switch (error.kind) {
    case BridgeErrc::value_error:
    case BridgeErrc::type_error:
    case BridgeErrc::panic: raise_bridge_error(error);
    case BridgeErrc::runtime_error:
    case BridgeErrc::daemon_rpc_error:
    case BridgeErrc::terminal_tool_error: break;
  }
  raise_python(PyExc_RuntimeError, error.message);
}

}  // namespace halyn_ffi_python
