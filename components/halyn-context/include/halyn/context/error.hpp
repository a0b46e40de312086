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

// Why a work context could not be read from a TOML document: the document
// itself (the TOML parser's description) or the context in it (the record
// reader's, the same as for JSON).
enum class ContextTomlErrc { document, record };

constexpr std::string_view error_format(ContextTomlErrc) { return "{}"; }

constexpr halyn_core::FailureClass failure_class(ContextTomlErrc) { return halyn_core::FailureClass::invalid_input; }

using ContextTomlError = halyn_core::Error<ContextTomlErrc>;

}  // namespace halyn_context
