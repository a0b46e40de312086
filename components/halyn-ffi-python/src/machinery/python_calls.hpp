// Calling a Python handler with text arguments from a drain thread.
//
// Every function here needs the interpreter lock.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <expected>
#include <string>

#include "machinery/py_text.hpp"

namespace halyn_ffi_python {

// handler(*texts), each text passed as a str, positionally. A Python
// exception (also from a handler that cannot be called) comes back as the
// error, never raised.
template <class... Texts>
std::expected<pybind11::object, pybind11::error_already_set> call_with_texts(pybind11::handle handler,
                                                                             const Texts&... texts) {
  try {
    // Passed on the stack: no argument tuple is built for a handler that
    // takes vector calls (any Python function).
    const std::array<pybind11::str, sizeof...(Texts)> args{to_py_str(texts)...};
    std::array<PyObject*, sizeof...(Texts)> stack;
    for (std::size_t i = 0; i < args.size(); ++i) stack[i] = args[i].ptr();
    PyObject* result = PyObject_Vectorcall(handler.ptr(), stack.data(), stack.size(), nullptr);
    if (result == nullptr) throw pybind11::error_already_set();
    return pybind11::reinterpret_steal<pybind11::object>(result);
  } catch (pybind11::error_already_set& error) {
    return std::unexpected(std::move(error));
  }
}

// The text of a handler's result when it is a str; otherwise the rendering
// of the failed conversion ("TypeError: 'dict' object cannot be converted to
// 'str'").
std::expected<std::string, std::string> str_result(pybind11::handle result);

}  // namespace halyn_ffi_python
