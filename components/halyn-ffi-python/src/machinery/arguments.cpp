#include "machinery/arguments.hpp"

#include <fmt/format.h>

#include <limits>

#include "halyn/core/text.hpp"
#include "machinery/errors.hpp"
#include "machinery/py_text.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

[[noreturn]] void raise_binding_error(const SignatureShape& shape, std::string_view detail) {
  throw py::type_error(fmt::format("{}() {}", shape.qualified_name, detail));
}

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'
std::string quoted_names(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    out += fmt::format("'{}'", names[i]);
  }
  return out;
}

bool is_required(const SignatureShape& shape, std::size_t index) { return shape.defaults[index].empty(); }

std::string positional_limit(const SignatureShape& shape, std::size_t given_count) {
  std::size_t max = shape.positional;
  std::size_t min = 0;
  while (min < max && is_required(shape, min)) ++min;
  std::string takes = min == max ? fmt::format("takes {} positional arguments", max)
                                 : fmt::format("takes from {} to {} positional arguments", min, max);
  return fmt::format("{} but {} {} given", takes, given_count, given_count == 1 ? "was" : "were");
}

// TypeError "argument '{name}': {reason}" raised from the pending TypeError.
[[noreturn]] void raise_prefixed_type_error(std::string_view name) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
  std::string reason;
  {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    reason = lossy_text(py::str(value));
    PyErr_Restore(type, value, traceback);
  }
  py::raise_from(PyExc_TypeError, halyn_core::make_error(FfiErrc::bad_argument, name, reason).message.c_str());
  throw py::error_already_set();
}

// An integer of `Count`'s range: the interpreter's TypeError reason for an
// object without __index__ (a float among them), OverflowError outside the
// range.
template <class Count>
Count count_argument(py::handle value, std::string_view name) {
  auto index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) raise_prefixed_type_error(name);
  unsigned long long number = PyLong_AsUnsignedLongLong(index.ptr());
  bool failed = number == static_cast<unsigned long long>(-1) && PyErr_Occurred();
  if (failed && !PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
  if (failed || number > std::numeric_limits<Count>::max()) {
    PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
    throw py::error_already_set();
  }
  return static_cast<Count>(number);
}

bool is_numpy_bool(py::handle value) {
  PyTypeObject* type = Py_TYPE(value.ptr());
  std::string_view name = type->tp_name;
  return name == "numpy.bool_" || name == "numpy.bool";
}

// " missing 2 required positional arguments: 'a' and 'b'" for the required
// parameters in [first, last) that were left out, or nothing.
void refuse_missing(const SignatureShape& shape, const std::vector<py::handle>& bound, std::size_t first,
                    std::size_t last, std::string_view kind) {
  std::vector<std::string_view> missing;
  for (std::size_t i = first; i < last; ++i) {
    if (!bound[i] && is_required(shape, i)) missing.push_back(shape.parameters[i]);
  }
  if (missing.empty()) return;
  raise_binding_error(shape, fmt::format("missing {} required {} {}: {}", missing.size(), kind,
                                         missing.size() == 1 ? "argument" : "arguments", quoted_names(missing)));
}

}  // namespace

[[noreturn]] void raise_not_convertible(py::handle value, std::string_view name, std::string_view target) {
  auto reason = halyn_core::make_error(FfiErrc::not_convertible, type_qualname(value), target).message;
  throw py::type_error(halyn_core::make_error(FfiErrc::bad_argument, name, reason).message);
}

std::vector<py::handle> bind_arguments(const SignatureShape& shape, const py::args& args, const py::kwargs& kwargs) {
  const auto& names = shape.parameters;
  if (args.size() > shape.positional) raise_binding_error(shape, positional_limit(shape, args.size()));
  std::vector<py::handle> bound(names.size());
  for (std::size_t i = 0; i < args.size(); ++i) bound[i] = args[i];
  for (auto [key, value] : kwargs) {
    std::string keyword = py::str(key);
    std::size_t index = 0;
    while (index < names.size() && names[index] != keyword) ++index;
    if (index == names.size()) {
      raise_binding_error(shape, fmt::format("got an unexpected keyword argument '{}'", keyword));
    }
    if (bound[index]) raise_binding_error(shape, fmt::format("got multiple values for argument '{}'", keyword));
    bound[index] = value;
  }
  refuse_missing(shape, bound, 0, shape.positional, "positional");
  refuse_missing(shape, bound, shape.positional, names.size(), "keyword");
  return bound;
}

std::string signature_line(const SignatureShape& shape) {
  auto dot = shape.qualified_name.rfind('.');
  std::string line(dot == std::string_view::npos ? shape.qualified_name : shape.qualified_name.substr(dot + 1));
  line += '(';
  if (shape.method) line += shape.parameters.empty() ? "$self" : "$self, ";
  for (std::size_t i = 0; i < shape.parameters.size(); ++i) {
    if (i > 0) line += ", ";
    if (i == shape.positional) line += "*, ";
    line += shape.parameters[i];
    if (!shape.defaults[i].empty()) {
      line += '=';
      line += shape.defaults[i];
    }
  }
  return line + ')';
}

template <>
std::string convert_argument<std::string>(py::handle value, std::string_view name) {
  return text_argument(value, name);
}

template <>
bool convert_argument<bool>(py::handle value, std::string_view name) {
  if (PyBool_Check(value.ptr())) return value.ptr() == Py_True;
  if (is_numpy_bool(value)) {
    int truth = PyObject_IsTrue(value.ptr());
    if (truth < 0) throw py::error_already_set();
    return truth == 1;
  }
  raise_not_convertible(value, name, "PyBool");
}

template <>
std::uint32_t convert_argument<std::uint32_t>(py::handle value, std::string_view name) {
  return count_argument<std::uint32_t>(value, name);
}

template <>
std::uint64_t convert_argument<std::uint64_t>(py::handle value, std::string_view name) {
  return count_argument<std::uint64_t>(value, name);
}

template <>
double convert_argument<double>(py::handle value, std::string_view name) {
  double number = PyFloat_AsDouble(value.ptr());
  if (number == -1.0 && PyErr_Occurred()) raise_prefixed_type_error(name);
  return number;
}

template <>
Bytes convert_argument<Bytes>(py::handle value, std::string_view name) {
  if (!PyBytes_Check(value.ptr())) raise_not_convertible(value, name, "PyBytes");
  auto* data = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(value.ptr()));
  return Bytes(data, data + PyBytes_GET_SIZE(value.ptr()));
}

template <>
std::vector<std::string> convert_argument<std::vector<std::string>>(py::handle value, std::string_view name) {
  if (PyUnicode_Check(value.ptr()) || !PySequence_Check(value.ptr())) raise_not_convertible(value, name, "list[str]");
  auto items = py::reinterpret_borrow<py::sequence>(value);
  std::vector<std::string> texts;
  for (py::handle item : items) texts.push_back(text_argument(item, name));
  return texts;
}

template <>
std::vector<std::uint32_t> convert_argument<std::vector<std::uint32_t>>(py::handle value, std::string_view name) {
  if (PyUnicode_Check(value.ptr()) || !PySequence_Check(value.ptr())) {
    raise_not_convertible(value, name, "list[int]");
  }
  auto items = py::reinterpret_borrow<py::sequence>(value);
  std::vector<std::uint32_t> numbers;
  for (py::handle item : items) numbers.push_back(count_argument<std::uint32_t>(item, name));
  return numbers;
}

std::optional<halyn_ffi_common::JsonArgument> json_text_argument(py::handle value, std::string_view name,
                                                                 JsonPresence presence,
                                                                 halyn_ffi_common::CallErrc kind) {
  if (presence != JsonPresence::required && !given(value)) return std::nullopt;
  std::string text = text_argument(value, name);
  if (presence == JsonPresence::nonblank && halyn_core::trim_whitespace(text).empty()) return std::nullopt;
  return halyn_ffi_common::read_json_argument(text, kind);
}

template <>
py::object convert_argument<py::object>(py::handle value, std::string_view) {
  return py::reinterpret_borrow<py::object>(value);
}

template <>
PyRef convert_argument<PyRef>(py::handle value, std::string_view) {
  return PyRef(value);
}

}  // namespace halyn_ffi_python
