// The failures of the proposal-check, world-model, ranking and safety-gate
// bridges: each is the one error line the caller reports.
//
// All of them are ValueError in Python, the analyses' rule (whatever went
// wrong, the text is the answer), except a ranking whose records cannot be
// written, which is RuntimeError.
#pragma once

#include <string_view>
#include <type_traits>

#include "halyn/core/error.hpp"
#include "halyn/ffi_common/bridge_error.hpp"
#include "halyn/ffi_common/json_io.hpp"
#include "halyn/verify/cwm.hpp"

namespace halyn_ffi_common {

enum class CheckBridgeErrc {
  invalid_json,  // "invalid {role} JSON: {reader's message}" (from_json's text)
  unwritable,    // the writer's text
  length_mismatch,
  record_approval,  // an approval the enforcement ledger refused
  // The candidates of a ranking: the reader's message alone.
  invalid_candidates,
  unwritable_ranking,
};

constexpr std::string_view error_format(CheckBridgeErrc e) {
  switch (e) {
    case CheckBridgeErrc::invalid_json:
    case CheckBridgeErrc::unwritable:
    case CheckBridgeErrc::length_mismatch:
    case CheckBridgeErrc::invalid_candidates:
    case CheckBridgeErrc::unwritable_ranking: return "{}";
    case CheckBridgeErrc::record_approval: return "record approval: {}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(CheckBridgeErrc e) {
  switch (e) {
    case CheckBridgeErrc::record_approval:
    case CheckBridgeErrc::unwritable_ranking: return halyn_core::FailureClass::internal;
    case CheckBridgeErrc::invalid_json:
    case CheckBridgeErrc::unwritable:
    case CheckBridgeErrc::length_mismatch:
    case CheckBridgeErrc::invalid_candidates: return halyn_core::FailureClass::invalid_input;
  }
  return halyn_core::FailureClass::internal;
}

using CheckBridgeError = halyn_core::Error<CheckBridgeErrc>;

template <class T>
using CheckBridgeResult = halyn_core::Result<T, CheckBridgeError>;

inline CheckBridgeError wrap_error(std::type_identity<CheckBridgeErrc>, const JsonIoError& e) {
  return halyn_core::make_error(
      e.kind == JsonIoErrc::invalid_json ? CheckBridgeErrc::invalid_json : CheckBridgeErrc::unwritable, e.message)
      .keep_cause(e);
}

inline CheckBridgeError wrap_error(std::type_identity<CheckBridgeErrc>, const halyn_verify::cwm::ScoreError& e) {
  return halyn_core::make_error(CheckBridgeErrc::length_mismatch, e.message).keep_cause(e);
}

inline BridgeError wrap_error(std::type_identity<BridgeErrc>, const CheckBridgeError& e) {
  return BridgeError(
      e.kind == CheckBridgeErrc::unwritable_ranking ? BridgeErrc::runtime_error : BridgeErrc::value_error,
      e.message);
}

}  // namespace halyn_ffi_common
