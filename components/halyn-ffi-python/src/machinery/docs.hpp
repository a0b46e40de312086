// Docstrings and the registration of entry points.
//
// A docstring starts with the entry's signature line, then "--" and an empty
// line, then prose; Python derives `__text_signature__` from that first line.
// Each binding family registers its entries with their prose next to them;
// an entry registered without prose fails the import, not silently.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "machinery/arguments.hpp"
#include "machinery/entry.hpp"

namespace halyn_ffi_python {

// `text` kept for the life of the process.
const char* docstring(std::string text);

// The docstring of an entry of `shape`. Throws std::logic_error when `prose`
// is empty.
const char* doc(const SignatureShape& shape, std::string_view prose);

// In place of prose: the docstring is the signature line alone, on purpose.
struct NoDescription {};
inline constexpr NoDescription kNoDescription{};
const char* doc(const SignatureShape& shape, NoDescription);

namespace detail {
template <class Sig, class Body, class... Leading>
auto call_bound(const Sig& signature, const Body& body, const pybind11::args& args, const pybind11::kwargs& kwargs,
                Leading&... leading) {
  return std::apply([&](auto&&... values) { return body(leading..., std::move(values)...); },
                    signature.bind(args, kwargs));
}
}  // namespace detail

// Registers `body(self, arguments...)` as the method of `signature` on `cls`.
template <class Class, class Sig, class Body>
void def_method(Class& cls, const Sig& signature, std::string_view prose, Body body) {
  using Self = typename Class::type;
  cls.def(
      signature.name().c_str(),
      [signature, body](Self& self, const pybind11::args& args, const pybind11::kwargs& kwargs) {
        return detail::call_bound(signature, body, args, kwargs, self);
      },
      doc(signature.shape(), prose));
}

// Registers `body(arguments...)` as a static method of `cls`.
template <class Class, class Sig, class Body>
void def_static(Class& cls, const Sig& signature, std::string_view prose, Body body) {
  cls.def_static(
      signature.name().c_str(),
      [signature, body](const pybind11::args& args, const pybind11::kwargs& kwargs) {
        return detail::call_bound(signature, body, args, kwargs);
      },
      doc(signature.shape(), prose));
}

// Registers `body(arguments...)` as the module function `declaration`. The
// body runs with the interpreter lock held; what the function does with its
// result is its declared mode (see LockMode).
template <LockMode Mode, class Sig, class Prose, class Body>
void def_function(pybind11::module_& m, const FunctionDeclaration<Mode, Sig>& declaration, const Prose& prose,
                  Body body) {
  const Sig& signature = declaration.signature;
  m.def(
      signature.name().c_str(),
      [signature, body](const pybind11::args& args, const pybind11::kwargs& kwargs) {
        if constexpr (std::is_void_v<decltype(detail::call_bound(signature, body, args, kwargs))>) {
          static_assert(Mode != LockMode::released, "a function declared lock_released answers a BridgeOutcome");
          detail::call_bound(signature, body, args, kwargs);
        } else {
          return function_value<Mode>(detail::call_bound(signature, body, args, kwargs));
        }
      },
      doc(signature.shape(), prose));
}

}  // namespace halyn_ffi_python
