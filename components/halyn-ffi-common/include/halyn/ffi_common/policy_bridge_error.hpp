// The failures of the policy bridges (permgate, skill_trust), with their
// fixed texts: each is the one error line its caller reports.
#pragma once

#include <string_view>

#include "halyn/core/error.hpp"
#include "halyn/ffi_common/json_io.hpp"

namespace halyn_ffi_common {

enum class PolicyBridgeErrc {
  invalid_json,  // a JSON argument that does not read (from_json's text)
  invalid_tier,
  invalid_requested_tier,
  ledger_unreadable,
  persist_failed,
  unwritable,  // to_json's text
};

constexpr std::string_view error_format(PolicyBridgeErrc e) {
  switch (e) {
    case PolicyBridgeErrc::invalid_json: return "{}";
    case PolicyBridgeErrc::invalid_tier: return "invalid tier '{}' (expected read_only|sandbox_edit|full_access)";
    case PolicyBridgeErrc::invalid_requested_tier:
      return "invalid requested_tier '{}' (expected read_only|sandbox_edit|full_access)";
    case PolicyBridgeErrc::ledger_unreadable: return "could not open ledger '{}': {}";
    case PolicyBridgeErrc::persist_failed: return "failed to persist approval decision: {}";
    case PolicyBridgeErrc::unwritable: return "{}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(PolicyBridgeErrc e) {
  switch (e) {
    case PolicyBridgeErrc::ledger_unreadable:
    case PolicyBridgeErrc::persist_failed: return halyn_core::FailureClass::internal;
    case PolicyBridgeErrc::invalid_json:
    case PolicyBridgeErrc::invalid_tier:
    case PolicyBridgeErrc::invalid_requested_tier:
    case PolicyBridgeErrc::unwritable: return halyn_core::FailureClass::invalid_input;
  }
  return halyn_core::FailureClass::internal;
}

using PolicyBridgeError = halyn_core::Error<PolicyBridgeErrc>;

template <class T>
using PolicyBridgeResult = halyn_core::Result<T, PolicyBridgeError>;

inline PolicyBridgeError wrap_error(std::type_identity<PolicyBridgeErrc>, const JsonIoError& e) {
  return halyn_core::make_error(
      e.kind == JsonIoErrc::invalid_json ? PolicyBridgeErrc::invalid_json : PolicyBridgeErrc::unwritable, e.message)
      .keep_cause(e);
}

}  // namespace halyn_ffi_common
