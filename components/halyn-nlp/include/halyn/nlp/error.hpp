// The error of the language tools.
#pragma once

#include <string_view>

#include "halyn/core/error.hpp"

namespace halyn_nlp {

enum class NlpErrc { unsupported, no_result, invalid_input };

constexpr std::string_view error_format(NlpErrc e) {
  switch (e) {
    case NlpErrc::unsupported: return "nlp: unsupported on this platform";
    case NlpErrc::no_result: return "nlp: framework returned no result";
    case NlpErrc::invalid_input: return "nlp: invalid input: {}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(NlpErrc e) {
  using halyn_core::FailureClass;
  switch (e) {
    case NlpErrc::unsupported: return FailureClass::unavailable;
    case NlpErrc::no_result: return FailureClass::internal;
    case NlpErrc::invalid_input: return FailureClass::invalid_input;
  }
  return FailureClass::internal;
}

using NlpError = halyn_core::Error<NlpErrc>;

}  // namespace halyn_nlp
