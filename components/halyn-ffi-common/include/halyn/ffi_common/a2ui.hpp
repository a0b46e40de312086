// The in-process A2UI check behind `a2ui_validate_payload`: a payload read
// as one JSON value passes when its compact form fits the A2UI payload
// limit of the process-wide surface store (halyn/a2ui/a2ui.hpp).
//
// Synchronous, on the calling thread; no state but the store, which it only
// reads.
#pragma once

#include <string>
#include <string_view>

#include "halyn/a2ui/a2ui.hpp"
#include "halyn/ffi_common/bridge_error.hpp"

namespace halyn_ffi_common {

// An A2UI error is a RuntimeError with its display text.
BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_a2ui::A2uiError& e);

}  // namespace halyn_ffi_common

namespace halyn_ffi_common::a2ui {

// "null" when the payload passes; "invalid JSON payload: {}" for text that
// is not one JSON value; the A2UI error's text otherwise.
BridgeResult<std::string> validate_payload(std::string_view value_json);

}  // namespace halyn_ffi_common::a2ui
