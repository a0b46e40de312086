// Text crossing the Python boundary, and the one rendering of a Python
// exception used in every message of the module.
//
// All functions need the interpreter lock.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <string_view>

namespace halyn_ffi_python {

// A new `str` holding `text`. Throws py::error_already_set (UnicodeDecodeError)
// when `text` is not UTF-8.
pybind11::str to_py_str(std::string_view text);
// None for no text, else `to_py_str`.
pybind11::object to_py_optional_str(const std::optional<std::string>& text);

// The text of the argument `name`: TypeError "argument '{name}': '{type}'
// object cannot be converted to 'str'" unless `value` is a str, and the
// interpreter's UnicodeEncodeError for a str holding lone surrogates.
std::string text_argument(pybind11::handle value, std::string_view name);

// The UTF-8 text of `str`; each lone surrogate becomes U+FFFD.
std::string lossy_text(pybind11::handle str);

// "{qualified name of the exception's type}: {str(exception)}", with
// "<exception str() failed>" after the colon when str() itself raises.
std::string render_exception(const pybind11::error_already_set& error);

// The qualified name of the type of `object` (its plain name if that fails).
std::string type_qualname(pybind11::handle object);

}  // namespace halyn_ffi_python
