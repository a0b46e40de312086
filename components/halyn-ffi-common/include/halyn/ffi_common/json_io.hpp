// Reading a bridge's JSON arguments into records and writing its result.
//
// `from_json` reads the whole text (blanks around it allowed) into a record
// and fails with "invalid {role} JSON: {reader's message}", the role naming
// the argument ("proposal", "provenance"); the reader's message ends with the
// place of the fault. `to_json` writes compact JSON: records with their
// fields in declared order, generic objects with their keys in byte order.
// Stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "halyn/core/error.hpp"
#include "halyn/core/json_codec.hpp"

namespace halyn_ffi_common {

enum class JsonIoErrc { invalid_json, unwritable };

constexpr std::string_view error_format(JsonIoErrc e) {
  switch (e) {
    case JsonIoErrc::invalid_json: return "invalid {} JSON: {}";
    case JsonIoErrc::unwritable: return "{}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(JsonIoErrc) { return halyn_core::FailureClass::invalid_input; }

using JsonIoError = halyn_core::Error<JsonIoErrc>;

template <class T>
halyn_core::Result<T, JsonIoError> from_json(std::string_view role, std::string_view text) {
  auto value = halyn_core::json::read<T>(text);
  if (!value) return halyn_core::fail(JsonIoErrc::invalid_json, role, value.error().message);
  return std::move(*value);
}

// An optional argument: absent reads as none, never an error; a present
// text, an empty one included, is read exactly as `from_json` reads it.
template <class T>
halyn_core::Result<std::optional<T>, JsonIoError> from_json_opt(
    std::string_view role, const std::optional<std::string_view>& text) {
  if (!text) return std::optional<T>{};
  HALYN_ASSIGN_OR_RETURN(T value, from_json<T>(role, *text));
  return std::optional<T>{std::move(value)};
}

// The writer has no failure of its own (every key is a string, NaN and the
// infinities are written as null); the error is part of the bridges'
// contract should one ever appear.
template <class T>
halyn_core::Result<std::string, JsonIoError> to_json(const T& value) {
  return halyn_core::json::write(value);
}

namespace projects {

// A value the daemon returned, written back whole for Python: compact, the
// members of every object in ascending byte order of their keys (the order a
// `Json` object keeps them in).
inline halyn_core::Result<std::string, JsonIoError> to_string(halyn_core::json::Json value) {
  return to_json(value);
}

}  // namespace projects

}  // namespace halyn_ffi_common
