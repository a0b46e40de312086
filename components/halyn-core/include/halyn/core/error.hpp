// The one result type of fallible engine calls.
//
// Each component declares an enumeration of its failure kinds and, next to it,
// a function `error_format(Kind)` returning the fixed display text of each kind
// (an fmt format string when the text carries details). `fail(kind, args...)`
// renders that text once; what callers and Python see is `Error::message`.
//
//   namespace halyn_widget {
//   enum class WidgetErrc { not_found, closed };
//   constexpr std::string_view error_format(WidgetErrc e) {
//     switch (e) {
//       case WidgetErrc::not_found: return "widget '{}' not found";
//       case WidgetErrc::closed: return "widget is closed";
//     }
//     return "";
//   }
//   using WidgetError = halyn_core::Error<WidgetErrc>;
//   }
//
// Errors travel up with their kind intact. `HALYN_TRY(expr)` returns the
// error of a failed `expr` from the enclosing function; `HALYN_ASSIGN_OR_RETURN
// (lhs, expr)` does the same and otherwise moves the value into `lhs`. Inside
// a coroutine use `HALYN_CO_TRY` / `HALYN_CO_ASSIGN_OR_RETURN`.
//
// Where one component wraps another's error, the conversion is written once,
// as an overload found by argument-dependent lookup next to the wrapping
// component's enumeration:
//
//   Error<WidgetErrc> wrap_error(std::type_identity<WidgetErrc>, const FsError& e) {
//     return make_error(WidgetErrc::storage, e.message);
//   }
//
// after which `HALYN_TRY(file_call())` inside a function returning a
// `Result<T, Error<WidgetErrc>>` converts on the way out.
//
// Each table also says what a caller should do next about each kind, beside
// `error_format` (see failure_class.hpp):
//
//   constexpr halyn_core::FailureClass failure_class(WidgetErrc e) {
//     return e == WidgetErrc::not_found ? FailureClass::not_found : FailureClass::internal;
//   }
//
// A wrap keeps what the inner failure was, so a caller above still branches
// on the class (and, for the file layer, the errno) of the failure below:
//
//   return make_error(WidgetErrc::storage, e.message).keep_cause(e);
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "halyn/core/failure_class.hpp"

namespace halyn_core {

template <class Kind>
struct Error;

namespace detail {

// Stands for an argument of type `From` while the overloads of `wrap_error`
// are tried. Were `from` itself passed, a candidate taking another error type
// would be tested through that type's converting constructor below, whose
// constraint tries `wrap_error` again, and clang rejects a constraint that
// depends on itself. The probe reaches a parameter only through its one
// conversion, to `const From&` (so an overload for `From` or a base of it
// matches), and every converting constructor refuses it at once. Overloads
// therefore name their inner error type rather than deduce it.
template <class From>
struct WrapProbe {
  operator const From&() const;  // never defined: only asked about
};

template <class T>
inline constexpr bool is_wrap_probe = false;
template <class From>
inline constexpr bool is_wrap_probe<WrapProbe<From>> = true;

template <class Kind, class From>
concept wraps_error = !is_wrap_probe<From> && requires(const WrapProbe<From>& from) {
  { wrap_error(std::type_identity<Kind>{}, from) } -> std::convertible_to<Error<Kind>>;
};

// Outside the class, so that the member of the same name does not hide the
// table's function from argument-dependent lookup.
template <class Kind>
constexpr FailureClass table_failure_class(Kind kind) {
  return failure_class(kind);
}

}  // namespace detail

template <class Kind>
struct Error {
  Kind kind{};

 private:
  // What `keep_cause` kept, placed in the padding after `kind` so an Error is
  // no larger than its kind and text. kept_class_ is the class plus one (0:
  // none kept); os_errno_ is an errno value (0: none), and errno values fit.
  std::uint8_t kept_class_ = 0;
  std::int16_t os_errno_ = 0;

 public:
  std::string message;

  Error() = default;
  Error(Kind k, std::string text) : kind(k), message(std::move(text)) {}
  // The one conversion from another component's error: see wrap_error above.
  template <class From>
    requires(!std::is_base_of_v<Error, std::remove_cvref_t<From>> && detail::wraps_error<Kind, From>)
  Error(const From& from) : Error(wrap_error(std::type_identity<Kind>{}, from)) {}

  const std::string& display() const { return message; }

  // What a caller should do next: the class kept from an inner failure, else
  // the table's class of `kind`.
  FailureClass failure_class() const {
    if (kept_class_ != 0) return static_cast<FailureClass>(kept_class_ - 1);
    return detail::table_failure_class(kind);
  }
  // The errno of the operating-system failure underneath, 0 when there is none.
  int os_errno() const { return os_errno_; }

  // Keeps the class (and errno) of `inner`, the failure this one wraps.
  template <class Inner>
  Error& keep_cause(const Error<Inner>& inner) & {
    keep_class(inner.failure_class());
    os_errno_ = static_cast<std::int16_t>(inner.os_errno());
    return *this;
  }
  template <class Inner>
  Error&& keep_cause(const Error<Inner>& inner) && {
    return std::move(keep_cause(inner));
  }
  // Answers `c` instead of the table's class of `kind`.
  Error& keep_class(FailureClass c) & {
    kept_class_ = static_cast<std::uint8_t>(static_cast<std::uint8_t>(c) + 1);
    return *this;
  }
  Error&& keep_class(FailureClass c) && { return std::move(keep_class(c)); }
  // Records the errno of the operating-system call that failed.
  Error& keep_errno(int value) & {
    os_errno_ = static_cast<std::int16_t>(value);
    return *this;
  }
  Error&& keep_errno(int value) && { return std::move(keep_errno(value)); }

  // Two errors are equal when they are of one kind and say the same; what a
  // wrap kept about the failure below is not part of that.
  friend bool operator==(const Error& a, const Error& b) { return a.kind == b.kind && a.message == b.message; }
};

template <class T, class E>
using Result = std::expected<T, E>;

// Builds the error of `kind` with its display text filled from `args`.
template <class Kind, class... Args>
std::unexpected<Error<Kind>> fail(Kind kind, Args&&... args) {
  std::string_view format = error_format(kind);
  if constexpr (sizeof...(Args) == 0) {
    return std::unexpected(Error<Kind>{kind, std::string(format)});
  } else {
    return std::unexpected(Error<Kind>{kind, fmt::format(fmt::runtime(format), std::forward<Args>(args)...)});
  }
}

// Same, as a plain value (to store or wrap rather than return).
template <class Kind, class... Args>
Error<Kind> make_error(Kind kind, Args&&... args) {
  return std::move(fail(kind, std::forward<Args>(args)...).error());
}

}  // namespace halyn_core

#define HALYN_ERROR_CONCAT_INNER_(a, b) a##b
#define HALYN_ERROR_CONCAT_(a, b) HALYN_ERROR_CONCAT_INNER_(a, b)

#define HALYN_TRY_IMPL_(tmp, ret, expr)                        \
  do {                                                         \
    auto&& tmp = (expr);                                       \
    if (!tmp.has_value()) [[unlikely]]                         \
      ret ::std::unexpected(::std::move(tmp).error());         \
  } while (false)

#define HALYN_ASSIGN_OR_RETURN_IMPL_(tmp, ret, lhs, expr)      \
  auto&& tmp = (expr);                                         \
  if (!tmp.has_value()) [[unlikely]]                           \
    ret ::std::unexpected(::std::move(tmp).error());           \
  lhs = ::std::move(tmp).value()

// Returns the error of `expr` (a Result) from the enclosing function.
#define HALYN_TRY(expr) HALYN_TRY_IMPL_(HALYN_ERROR_CONCAT_(halyn_try_, __LINE__), return, expr)
// Same inside a coroutine.
#define HALYN_CO_TRY(expr) HALYN_TRY_IMPL_(HALYN_ERROR_CONCAT_(halyn_try_, __LINE__), co_return, expr)
// Declares or assigns `lhs` from the value of `expr`, or returns its error.
#define HALYN_ASSIGN_OR_RETURN(lhs, expr) \
  HALYN_ASSIGN_OR_RETURN_IMPL_(HALYN_ERROR_CONCAT_(halyn_try_, __LINE__), return, lhs, expr)
// Same inside a coroutine.
#define HALYN_CO_ASSIGN_OR_RETURN(lhs, expr) \
  HALYN_ASSIGN_OR_RETURN_IMPL_(HALYN_ERROR_CONCAT_(halyn_try_, __LINE__), co_return, lhs, expr)
