// The accounts bridge: the internet accounts listing and the settings pane
// of halyn-accounts as JSON values for the binding layer.
//
// A failure is a RuntimeError whose text is the structured error object
// {"code":"backend","message":"accounts backend failed: {}"} as compact JSON.
// Synchronous, on the calling thread (the child it runs is bounded); no state
// between calls.
#pragma once

#include "halyn/accounts/accounts.hpp"
#include "halyn/core/json.hpp"
#include "halyn/ffi_common/bridge_error.hpp"

namespace halyn_ffi_common::accounts {

// {"code":"backend","message": the error's display text}.
halyn_core::json::Json err_json(const halyn_accounts::AccountError& error);

// The AccountListing, keys in byte order.
BridgeResult<halyn_core::json::Json> list();
// {"opened":true}.
BridgeResult<halyn_core::json::Json> open_settings();

}  // namespace halyn_ffi_common::accounts
