// Filling the module object, shared by the extension's init function and by
// the C++ tests that embed an interpreter and register the same module.
#pragma once

#include <pybind11/pybind11.h>

namespace halyn_ffi_python {

// Fills `m` in its fixed order. On failure the Python error is set (the panic
// exception for a C++ failure) and py::error_already_set is thrown.
void initialise_module(pybind11::module_& m);

}  // namespace halyn_ffi_python
