// The one error of the manifest component: its kinds in order, their display
// texts (what callers and Python see) and what a caller should do about each.
#pragma once

#include <string_view>

#include "halyn/core/error.hpp"

namespace halyn_bundle {

enum class BundleErrc {
  toml,               // the TOML reader's or writer's text
  json,               // the JSON writer's text
  validation,         // text
  signature,          // text
  key_malformed,      // text
  missing_publisher,  // nothing
  io,                 // the I/O error's text
};

constexpr std::string_view error_format(BundleErrc e) {
  switch (e) {
    case BundleErrc::toml: return "manifest is not valid TOML: {}";
    case BundleErrc::json: return "manifest is not valid JSON: {}";
    case BundleErrc::validation: return "manifest validation failed: {}";
    case BundleErrc::signature: return "signature verification failed: {}";
    case BundleErrc::key_malformed: return "publisher key is malformed: {}";
    case BundleErrc::missing_publisher: return "missing publisher info on signed manifest";
    case BundleErrc::io: return "bundle I/O error: {}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(BundleErrc e) {
  return e == BundleErrc::io ? halyn_core::FailureClass::internal : halyn_core::FailureClass::invalid_input;
}

using BundleError = halyn_core::Error<BundleErrc>;

}  // namespace halyn_bundle
