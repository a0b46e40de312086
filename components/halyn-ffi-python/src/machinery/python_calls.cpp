#include "machinery/python_calls.hpp"

#include "machinery/errors.hpp"

namespace halyn_ffi_python {

std::expected<std::string, std::string> str_result(pybind11::handle result) {
  if (!PyUnicode_Check(result.ptr())) {
    return std::unexpected("TypeError: " +
                           halyn_core::make_error(FfiErrc::not_convertible, type_qualname(result), "str").message);
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(result.ptr(), &size);
  if (utf8 == nullptr) {
    // A str holding lone surrogates is not UTF-8 text.
    pybind11::error_already_set error;
    return std::unexpected(render_exception(error));
  }
  return std::string(utf8, static_cast<std::size_t>(size));
}

}  // namespace halyn_ffi_python
