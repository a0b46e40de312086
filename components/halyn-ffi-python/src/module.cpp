// The extension's init function; what initialisation does is in
// module_init.cpp.
//
// Written out instead of PYBIND11_MODULE for two reasons: a sub-interpreter
// must be refused before pybind11 sets up its internals (which would wait
// forever for the main interpreter's lock there), and a failed
// initialisation must raise its own error (the panic exception, for one)
// rather than an ImportError wrapped around it.
#include <pybind11/pybind11.h>

#include <exception>

#include "machinery/panic.hpp"
#include "module_init.hpp"

namespace py = pybind11;

namespace {

int exec_module(PyObject* module) {
  try {
    py::detail::ensure_internals();
    auto m = py::reinterpret_borrow<py::module_>(module);
    // Importing again after the module left sys.modules hands back the
    // module filled the first time (see the create slot); fill it only once.
    if (py::detail::get_cached_module(m.attr("__spec__").attr("name")) == nullptr) {
      halyn_ffi_python::initialise_module(m);
      py::detail::cache_completed_module(m);
    }
    return 0;
  } catch (...) {
    halyn_ffi_python::raise_escaped(std::current_exception());
    return -1;
  }
}

}  // namespace

extern "C" PYBIND11_EXPORT PyObject* PyInit_halyn_runtime() {
  if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
    PyErr_SetString(PyExc_ImportError, "halyn_runtime supports only the main interpreter of a process");
    return nullptr;
  }
  PYBIND11_CHECK_PYTHON_VERSION
  try {
    py::detail::ensure_internals();
    static py::detail::slots_array slots = py::detail::init_slots(&exec_module);
    static PyModuleDef definition{PyModuleDef_HEAD_INIT, "halyn_runtime", nullptr, 0, nullptr, slots.data(),
                                  nullptr, nullptr, nullptr};
    return PyModuleDef_Init(&definition);
  } catch (...) {
    halyn_ffi_python::raise_escaped(std::current_exception());
    return nullptr;
  }
}
