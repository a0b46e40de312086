// The module's two public exception classes.
#pragma once

#include <pybind11/pybind11.h>

namespace halyn_ffi_python {

// Created on first use, once per process, directly from Exception with no
// docstring or attributes of their own.
pybind11::handle daemon_rpc_error_type();
pybind11::handle terminal_tool_error_type();

}  // namespace halyn_ffi_python
