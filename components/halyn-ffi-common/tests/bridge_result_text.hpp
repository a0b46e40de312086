// What a bridge call returned, as one line a table of cases can compare.
#pragma once

#include <string>
#include <type_traits>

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

}  // namespace halyn_ffi_common::testing
