#include "daemon_errors.hpp"

#include <pybind11/pybind11.h>

#include "entry.hpp"
#include "exceptions.hpp"
#include "halyn/core/json_codec.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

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

}  // namespace

void raise_daemon_rpc_error(const halyn_proto::DaemonRpcError& error) {
  py::object message = to_py_str(error.message);
  py::object instance = daemon_rpc_error_type()(message);
  set_attribute_quietly(instance, "code", py::int_(error.code));
  set_attribute_quietly(instance, "message", message);
  if (error.data) set_attribute_quietly(instance, "data", loaded(*error.data));
  PyErr_SetObject(daemon_rpc_error_type().ptr(), instance.ptr());
  throw py::error_already_set();
}

void raise_call_failure(const halyn_daemon_client::CallError& failure) {
  using Class = halyn_daemon_client::CallFailureClass;
  switch (halyn_daemon_client::failure_class(failure.kind)) {
    case Class::invalid_argument: raise_python(PyExc_ValueError, failure.message);
    case Class::daemon:
      if (failure.call && failure.call->rpc_error()) raise_daemon_rpc_error(*failure.call->rpc_error());
      break;
    case Class::reentry: raise_runtime_refusal(failure.message);
    case Class::failed: break;
  }
  raise_python(PyExc_RuntimeError, failure.message);
}

}  // namespace halyn_ffi_python
