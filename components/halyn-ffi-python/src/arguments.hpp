// Argument binding of every Python-visible function and method.
//
// An entry point declares its parameters once, in order, each with the C++
// type it converts to:
//
//   const Signature kDaemonCall = method("HalynRuntime.daemon_call",
//                                        arg<std::string>("method"), arg<std::string>("params_json"));
//   auto [method, params_json] = kDaemonCall.bind(args, kwargs);
//
// The same declaration gives the docstring's signature line
// ("daemon_call($self, method, params_json)"). An entry is registered as
// `(*args, **kwargs)` and matched here, so that Python sees the interpreter's
// own wording with the qualified name in front ("HalynRuntime.daemon_call()
// missing 1 required positional argument: 'params_json'"); a module function's
// qualified name is its bare name. `opt` parameters default to None and bind
// to an empty optional, also when given as None; a `flag` with a True or
// False default takes it only when left out (None is refused like any
// non-bool). Arguments are converted in declaration order and the first
// refusal is the one raised: TypeError "argument '{name}': {reason}", or
// OverflowError "out of range integral type conversion attempted" (no name)
// for an integer outside its kind. Required parameters precede the others.
//
// Every function here needs the interpreter lock.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "py_ref.hpp"

namespace halyn_ffi_python {

struct HalynRuntime;

struct SignatureShape {
  // "HalynRuntime.daemon_call"
  std::string_view qualified_name;
  std::vector<std::string_view> parameters;
  // The default each parameter shows in the signature line ("None", "True");
  // empty for a required one.
  std::vector<std::string_view> defaults;
  // How many leading parameters are required.
  std::size_t required = 0;
  // Whether the entry is a method, whose signature line starts with $self.
  bool method = false;
};

// One object per parameter, in declaration order; a parameter left out is a
// null handle. Raises TypeError when the arguments do not fit the signature.
std::vector<pybind11::handle> bind_arguments(const SignatureShape& shape, const pybind11::args& args,
                                             const pybind11::kwargs& kwargs);

// "daemon_call($self, method, params_json)": the first line of the docstring.
std::string signature_line(const SignatureShape& shape);

// A parameter given as None counts as left out.
inline bool given(pybind11::handle value) { return value && !value.is_none(); }

// The bytes of a `bytes` argument.
using Bytes = std::vector<std::uint8_t>;
// A HalynRuntime argument, kept alive (through its Python object) for as long
// as the share lives; the share may be dropped on any thread.
using RuntimeShare = std::shared_ptr<HalynRuntime>;

// The conversion of one bound object to `T`: str, bool (True or False only,
// also a numpy boolean), unsigned integers (any object with __index__), real
// (float, int or anything with __float__ or __index__), bytes, a sequence of
// str (a str itself is refused, duplicates are kept), a HalynRuntime, and any
// object: borrowed (pybind11::object) or as a new reference that engines may
// keep (PyRef, never refused: a callable is only checked when called).
template <class T>
T convert_argument(pybind11::handle value, std::string_view name);
template <>
std::string convert_argument<std::string>(pybind11::handle value, std::string_view name);
template <>
bool convert_argument<bool>(pybind11::handle value, std::string_view name);
template <>
std::uint32_t convert_argument<std::uint32_t>(pybind11::handle value, std::string_view name);
template <>
std::uint64_t convert_argument<std::uint64_t>(pybind11::handle value, std::string_view name);
template <>
double convert_argument<double>(pybind11::handle value, std::string_view name);
template <>
Bytes convert_argument<Bytes>(pybind11::handle value, std::string_view name);
template <>
std::vector<std::string> convert_argument<std::vector<std::string>>(pybind11::handle value, std::string_view name);
template <>
RuntimeShare convert_argument<RuntimeShare>(pybind11::handle value, std::string_view name);
template <>
pybind11::object convert_argument<pybind11::object>(pybind11::handle value, std::string_view name);
template <>
PyRef convert_argument<PyRef>(pybind11::handle value, std::string_view name);

// Raises TypeError "argument '{name}': '{type}' object cannot be converted to
// '{target}'" for a parameter of the wrong type.
[[noreturn]] void raise_not_convertible(pybind11::handle value, std::string_view name, std::string_view target);

template <class T>
struct Required {
  using value_type = T;
  static constexpr bool required = true;
  std::string_view name;
  std::string_view shown_default() const { return {}; }
  T take(pybind11::handle value) const { return convert_argument<T>(value, name); }
};

template <class T>
struct Optional {
  using value_type = std::optional<T>;
  static constexpr bool required = false;
  std::string_view name;
  std::string_view shown_default() const { return "None"; }
  std::optional<T> take(pybind11::handle value) const {
    if (!given(value)) return std::nullopt;
    return convert_argument<T>(value, name);
  }
};

struct Flag {
  using value_type = bool;
  static constexpr bool required = false;
  std::string_view name;
  bool fallback = false;
  std::string_view shown_default() const { return fallback ? "True" : "False"; }
  bool take(pybind11::handle value) const { return value ? convert_argument<bool>(value, name) : fallback; }
};

template <class T>
constexpr Required<T> arg(std::string_view name) {
  return {name};
}
template <class T>
constexpr Optional<T> opt(std::string_view name) {
  return {name};
}
// A bool parameter that shows `fallback` as its default.
constexpr Flag flag(std::string_view name, bool fallback) { return {name, fallback}; }

template <class... Params>
class Signature {
 public:
  Signature(std::string_view qualified_name, bool method, Params... params)
      : shape_{qualified_name, {params.name...}, {params.shown_default()...}, count_required(), method},
        params_(params...) {}

  // The converted arguments, in declaration order.
  std::tuple<typename Params::value_type...> bind(const pybind11::args& args, const pybind11::kwargs& kwargs) const {
    auto bound = bind_arguments(shape_, args, kwargs);
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      // Braced: converted left to right, so the first bad argument is reported.
      return std::tuple<typename Params::value_type...>{std::get<I>(params_).take(bound[I])...};
    }(std::index_sequence_for<Params...>{});
  }

  const SignatureShape& shape() const { return shape_; }
  // The name Python binds the entry under: the last part of the qualified name.
  std::string name() const {
    auto dot = shape_.qualified_name.rfind('.');
    return std::string(dot == std::string_view::npos ? shape_.qualified_name : shape_.qualified_name.substr(dot + 1));
  }

 private:
  static constexpr std::size_t count_required() { return (std::size_t{0} + ... + (Params::required ? 1 : 0)); }

  SignatureShape shape_;
  std::tuple<Params...> params_;
};

// A method of a Python class ("Class.name") and a module function ("name").
template <class... Params>
Signature<Params...> method(std::string_view qualified_name, Params... params) {
  return Signature<Params...>(qualified_name, true, params...);
}
template <class... Params>
Signature<Params...> function(std::string_view qualified_name, Params... params) {
  return Signature<Params...>(qualified_name, false, params...);
}

}  // namespace halyn_ffi_python
