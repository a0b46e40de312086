#include "machinery/panic.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

PyObject* panic_type = nullptr;

PyObject* panic_exception_type() {
  if (panic_type == nullptr) {
    // Kept for the life of the process, like the module itself.
    panic_type = PyErr_NewException("halyn_runtime.InternalPanic", PyExc_BaseException, nullptr);
    if (panic_type == nullptr) {
      std::fputs("halyn_runtime: creating the panic exception type failed\n", stderr);
      std::abort();
    }
  }
  return panic_type;
}

}  // namespace

void raise_panic(const char* message) { PyErr_SetString(panic_exception_type(), message); }

void raise_escaped(std::exception_ptr escaped) {
  try {
    std::rethrow_exception(escaped);
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (const py::builtin_exception& e) {
    e.set_error();
  } catch (const std::exception& e) {
    raise_panic(e.what());
  } catch (...) {
    raise_panic("unknown C++ exception");
  }
}

void install_panic_guard() {
  panic_exception_type();
  py::register_local_exception_translator(raise_escaped);
}

}  // namespace halyn_ffi_python
