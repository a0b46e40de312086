// The extension's init function; everything it does is in module_init.cpp.
#include <pybind11/pybind11.h>

#include "module_init.hpp"

PYBIND11_MODULE(halyn_runtime, m) { halyn_ffi_python::initialise_module(m); }
