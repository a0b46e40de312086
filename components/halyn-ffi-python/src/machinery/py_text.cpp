#include "machinery/py_text.hpp"

#include "halyn/core/text.hpp"
#include "machinery/errors.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
py::str to_py_str(std::string_view text) {
  PyObject* str = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
  if (str == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(str);
}

py::object to_py_optional_str(const std::optional<std::string>& text) {
  if (!text) return py::none();
  return to_py_str(*text);
}

std::string text_argument(py::handle value, std::string_view name) {
  if (!PyUnicode_Check(value.ptr())) {
    auto reason = halyn_core::make_error(FfiErrc::not_convertible, type_qualname(value), "str").message;
    throw py::type_error(halyn_core::make_error(FfiErrc::bad_argument, name, reason).message);
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
  if (utf8 == nullptr) throw py::error_already_set();
  return std::string(utf8, size);
}

std::string lossy_text(py::handle str) {
  Py_ssize_t size = 0;
  if (const char* utf8 = PyUnicode_AsUTF8AndSize(str.ptr(), &size)) return std::string(utf8, size);
  PyErr_Clear();
  // Only lone surrogates make a str unencodable.
  std::string out;
  Py_ssize_t length = PyUnicode_GetLength(str.ptr());
  for (Py_ssize_t i = 0; i < length; ++i) {
    Py_UCS4 c = PyUnicode_ReadChar(str.ptr(), i);
    halyn_core::append_utf8(out, (c >= 0xD800 && c <= 0xDFFF) ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

std::string type_qualname(py::handle object) {
  PyTypeObject* type = Py_TYPE(object.ptr());
  PyObject* name = PyType_GetQualName(type);
  if (name == nullptr) {
    PyErr_Clear();
    return type->tp_name;
  }
  std::string text = lossy_text(name);
  Py_DECREF(name);
  return text;
}

std::string render_exception(const py::error_already_set& error) {
  py::handle value = error.value();
  std::string text = type_qualname(value);
  PyObject* str = PyObject_Str(value.ptr());
  if (str == nullptr) {
    PyErr_Clear();
    return text + ": <exception str() failed>";
  }
  text += ": " + lossy_text(str);
  Py_DECREF(str);
  return text;
}

}  // namespace halyn_ffi_python
