// The panic guard at the Python boundary.
//
// A C++ exception that escapes a binding means a bug or a broken invariant,
// not an ordinary failure (those arrive as Results and are raised as Python
// exceptions on purpose). It is raised in Python as a private exception that
// derives from BaseException, so `except Exception` does not swallow it.
#pragma once

#include <pybind11/pybind11.h>

#include <exception>

namespace halyn_ffi_python {

// Creates the panic exception class (once per process) and installs the
// translator that maps every escaping C++ exception onto it. Exceptions that
// deliberately carry a Python error (pybind11's builtin exceptions and
// error_already_set) pass through unchanged.
void install_panic_guard();

// Sets the panic exception with `message` as the pending Python error.
void raise_panic(const char* message);

// Sets the Python error for an exception that escaped C++ code: its own
// error for py::error_already_set and pybind11's builtin exceptions, the
// panic exception for everything else.
void raise_escaped(std::exception_ptr escaped);

}  // namespace halyn_ffi_python
