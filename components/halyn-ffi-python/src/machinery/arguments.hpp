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
// False default, and a `with_default` integer, take their default only when
// left out (None is refused like any other value of the wrong type).
// Parameters after the `keyword_only` marker are passed by keyword only; the
// line shows the marker as `*`. JSON text parameters (`json_arg`, `opt_json`,
// `nonblank_json`) are read at conversion into a JsonArgument that holds the
// value or the parameter's own error text: the body reports it at its place,
// so a later argument's TypeError still comes first.
//
// Arguments are converted in declaration order and the first refusal is the
// one raised: TypeError "argument '{name}': {reason}", or OverflowError "out
// of range integral type conversion attempted" (no name) for an integer
// outside its kind. Required parameters precede the others among the
// positional ones.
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
#include <type_traits>
#include <utility>
#include <vector>

#include "halyn/ffi_common/json_argument.hpp"
#include "machinery/py_ref.hpp"

namespace halyn_ffi_python {

struct HalynRuntime;

struct SignatureShape {
  // "HalynRuntime.daemon_call"
  std::string_view qualified_name;
  std::vector<std::string_view> parameters;
  // The default each parameter shows in the signature line ("None", "True",
  // "0"); empty for a required one.
  std::vector<std::string> defaults;
  // How many leading parameters may be passed by position; the others are
  // keyword-only.
  std::size_t positional = 0;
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

// An optional text argument as the optional view a bridge takes; it views
// the argument, which must outlive it.
inline std::optional<std::string_view> optional_view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// The bytes of a `bytes` argument.
using Bytes = std::vector<std::uint8_t>;
// A HalynRuntime argument, kept alive (through its Python object) for as long
// as the share lives; the share may be dropped on any thread.
using RuntimeShare = std::shared_ptr<HalynRuntime>;

// The conversion of one bound object to `T`: str, bool (True or False only,
// also a numpy boolean), unsigned integers (any object with __index__), real
// (float, int or anything with __float__ or __index__), bytes, a sequence of
// str (a str itself is refused, duplicates are kept), a sequence of unsigned
// 32-bit integers (each by the integer rule), a HalynRuntime, and any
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
std::vector<std::uint32_t> convert_argument<std::vector<std::uint32_t>>(pybind11::handle value,
                                                                        std::string_view name);
// Defined beside HalynRuntime (runtime_class.cpp): the class is a binding,
// above this conversion.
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
  std::string_view name;
  std::string shown_default() const { return {}; }
  T take(pybind11::handle value) const { return convert_argument<T>(value, name); }
};

template <class T>
struct Optional {
  using value_type = std::optional<T>;
  std::string_view name;
  std::string shown_default() const { return "None"; }
  std::optional<T> take(pybind11::handle value) const {
    if (!given(value)) return std::nullopt;
    return convert_argument<T>(value, name);
  }
};

struct Flag {
  using value_type = bool;
  std::string_view name;
  bool fallback = false;
  std::string shown_default() const { return fallback ? "True" : "False"; }
  bool take(pybind11::handle value) const { return value ? convert_argument<bool>(value, name) : fallback; }
};

template <class T>
struct Defaulted {
  using value_type = T;
  std::string_view name;
  T fallback{};
  std::string shown_default() const { return std::to_string(fallback); }
  T take(pybind11::handle value) const { return value ? convert_argument<T>(value, name) : fallback; }
};

// How a JSON text parameter reads its text.
enum class JsonPresence : std::uint8_t {
  required,
  optional,  // None is absent; any text, an empty one too, is read
  nonblank,  // None and a text of white space only are absent
};

std::optional<halyn_ffi_common::JsonArgument> json_text_argument(pybind11::handle value, std::string_view name,
                                                                 JsonPresence presence,
                                                                 halyn_ffi_common::CallErrc kind);

template <JsonPresence Presence>
struct JsonText {
  using value_type = std::conditional_t<Presence == JsonPresence::required, halyn_ffi_common::JsonArgument,
                                        std::optional<halyn_ffi_common::JsonArgument>>;
  static constexpr bool required = Presence == JsonPresence::required;
  std::string_view name;
  halyn_ffi_common::CallErrc kind;
  std::string shown_default() const { return required ? "" : "None"; }
  value_type take(pybind11::handle value) const {
    auto argument = json_text_argument(value, name, Presence, kind);
    if constexpr (required) {
      return std::move(*argument);
    } else {
      return argument;
    }
  }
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
// An integer parameter that shows `fallback` as its default ("limit=50").
template <class T>
constexpr Defaulted<T> with_default(std::string_view name, T fallback) {
  return {name, fallback};
}
// A JSON text read into a JsonArgument; a malformed text becomes `kind`.
constexpr JsonText<JsonPresence::required> json_arg(std::string_view name, halyn_ffi_common::CallErrc kind) {
  return {name, kind};
}
constexpr JsonText<JsonPresence::optional> opt_json(std::string_view name, halyn_ffi_common::CallErrc kind) {
  return {name, kind};
}
constexpr JsonText<JsonPresence::nonblank> nonblank_json(std::string_view name, halyn_ffi_common::CallErrc kind) {
  return {name, kind};
}

// Marks the parameters after it as keyword-only.
struct KeywordOnly {};
inline constexpr KeywordOnly keyword_only{};

template <class... Params>
class Signature {
 public:
  Signature(std::string_view qualified_name, bool method, std::size_t positional, Params... params)
      : shape_{qualified_name, {params.name...}, {params.shown_default()...}, positional, method},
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
  SignatureShape shape_;
  std::tuple<Params...> params_;
};

namespace detail {
template <class P>
auto parameter_tuple(P param) {
  if constexpr (std::is_same_v<P, KeywordOnly>) {
    return std::tuple<>();
  } else {
    return std::tuple<P>(param);
  }
}

// How many parameters precede the keyword_only marker (all, without one).
template <class... Ps>
constexpr std::size_t positional_count() {
  std::size_t count = 0;
  bool marked = false;
  ((marked = marked || std::is_same_v<Ps, KeywordOnly>, count += (!marked && !std::is_same_v<Ps, KeywordOnly>)), ...);
  return count;
}

template <class... Ps>
auto make_signature(std::string_view qualified_name, bool method, Ps... ps) {
  return std::apply(
      [&](auto... params) {
        return Signature<decltype(params)...>(qualified_name, method, positional_count<Ps...>(), params...);
      },
      std::tuple_cat(parameter_tuple(ps)...));
}
}  // namespace detail

// A method of a Python class ("Class.name"), and a static method of one
// (its signature line without $self). A module function ("name") is
// declared with its lock mode (`function`, entry.hpp).
template <class... Params>
auto method(std::string_view qualified_name, Params... params) {
  return detail::make_signature(qualified_name, true, params...);
}
template <class... Params>
auto static_method(std::string_view qualified_name, Params... params) {
  return detail::make_signature(qualified_name, false, params...);
}

}  // namespace halyn_ffi_python
