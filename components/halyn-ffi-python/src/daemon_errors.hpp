// How a failed daemon call reaches Python.
//
// Only the generic calls keep the daemon's answer: a JSON-RPC error becomes
// DaemonRpcError with the attributes `code`, `message` and, only when the
// daemon sent data, `data` (what json.loads makes of it). Every other
// failure is RuntimeError with its text, a malformed argument ValueError, and
// re-entry into the runtime the panic exception of the entry convention.
//
// Both functions need the interpreter lock.
#pragma once

#include "halyn/daemon_client/runtime_calls.hpp"
#include "halyn/proto/call_error.hpp"

namespace halyn_ffi_python {

[[noreturn]] void raise_daemon_rpc_error(const halyn_proto::DaemonRpcError& error);

// ValueError, RuntimeError, DaemonRpcError or the panic by the failure's kind.
[[noreturn]] void raise_call_failure(const halyn_daemon_client::CallError& failure);

}  // namespace halyn_ffi_python
