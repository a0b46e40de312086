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
#pragma once

#include <concepts>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace halyn_core {

template <class Kind>
struct Error;

namespace detail {
template <class Kind, class From>
concept wraps_error = requires(const From& from) {
  { wrap_error(std::type_identity<Kind>{}, from) } -> std::convertible_to<Error<Kind>>;
};
}  // namespace detail

template <class Kind>
struct Error {
  Kind kind{};
  std::string message;

  Error() = default;
  Error(Kind k, std::string text) : kind(k), message(std::move(text)) {}
  // The one conversion from another component's error: see wrap_error above.
  template <class From>
    requires(!std::is_base_of_v<Error, std::remove_cvref_t<From>> && detail::wraps_error<Kind, From>)
  Error(const From& from) : Error(wrap_error(std::type_identity<Kind>{}, from)) {}

  const std::string& display() const { return message; }
  friend bool operator==(const Error&, const Error&) = default;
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
