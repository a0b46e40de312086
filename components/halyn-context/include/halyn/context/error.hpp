// Failures of the work-context component and their fixed texts.
#pragma once

#include <string_view>

#include "halyn/core/error.hpp"

namespace halyn_context {

enum class ContextErrc {
  invalid_authority,
  non_canonical_authority,
  non_canonical_organization,
};

constexpr std::string_view error_format(ContextErrc e) {
  switch (e) {
    case ContextErrc::invalid_authority:
      return "invalid credential authority";
    case ContextErrc::non_canonical_authority:
      return "credential context requires a canonical authority and account";
    case ContextErrc::non_canonical_organization:
      return "credential context requires a canonical organization id";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(ContextErrc) { return halyn_core::FailureClass::invalid_input; }

using ContextError = halyn_core::Error<ContextErrc>;

}  // namespace halyn_context
