// Registration of the module's classes and functions, in import order. Each
// function is registered only once its body exists.
#pragma once

#include <pybind11/pybind11.h>

namespace halyn_ffi_python {

void bind_classes(pybind11::module_& m);
// execute, verify, simulate, simulate_monte_carlo, optimize, equivalent,
// protocol_version, client_version: the functions that precede __version__.
void bind_functions_before_version(pybind11::module_& m);
// Every other module function, in its fixed order.
void bind_functions_after_version(pybind11::module_& m);

}  // namespace halyn_ffi_python
