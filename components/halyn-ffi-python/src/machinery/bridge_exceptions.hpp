// The one place where a failed bridge body becomes a Python exception.
//
// Each BridgeError kind is one exception: ValueError, TypeError,
// RuntimeError, DaemonRpcError (with the attributes `code`, `message` and,
// only when the daemon sent data, `data`, what json.loads makes of it),
// TerminalToolError and the panic exception of the entry convention. The
// message is the error's whole text.
//
// Needs the interpreter lock.
#pragma once

#include "halyn/ffi_common/bridge_error.hpp"

namespace halyn_ffi_python {

[[noreturn]] void raise_bridge_error(const halyn_ffi_common::BridgeError& error);

// As raise_bridge_error, for a module function: those raise neither
// DaemonRpcError nor TerminalToolError, whose failures are RuntimeError with
// the same text.
[[noreturn]] void raise_function_error(const halyn_ffi_common::BridgeError& error);

}  // namespace halyn_ffi_python
