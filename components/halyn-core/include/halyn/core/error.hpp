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
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace halyn_core {

template <class Kind>
struct Error {
  Kind kind;
  std::string message;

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
