// What a bridge call returned, as one line a table of cases can compare.
#pragma once

#include <string>
#include <type_traits>

#include "halyn/core/json.hpp"
#include "halyn/core/json_codec.hpp"

namespace halyn_ffi_common::testing {

// The text a bridge returned, "true"/"false" for a yes-or-no answer, or
// "error: " and the failure's message.
template <class Result>
std::string text_of(const Result& result) {
  if (!result) return "error: " + result.error().message;
  if constexpr (std::is_same_v<typename Result::value_type, bool>) {
    return *result ? "true" : "false";
  } else {
    return *result;
  }
}

// A JSON value as the compact text Python receives, or "error: " and the
// failure's message.
template <class Result>
  requires std::is_same_v<typename Result::value_type, halyn_core::json::Json>
std::string json_text_of(const Result& result) {
  if (!result) return "error: " + result.error().message;
  return halyn_core::json::write(*result);
}

}  // namespace halyn_ffi_common::testing
