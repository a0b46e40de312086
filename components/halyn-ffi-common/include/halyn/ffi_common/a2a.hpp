// The A2A bridges: one daemon request per call on a runtime's own client,
// so that requests the daemon's A2A server sends back arrive on that
// connection. The answer is written again as compact JSON (keys sorted); a
// daemon error is a RuntimeError "{code} {message}", never DaemonRpcError.
//
// `call` reads its params text inside the call ("invalid {method} params
// JSON: {}", a RuntimeError, nothing sent); `dispatch` takes a value the
// binding read with the interpreter lock held (its ValueError is the
// binding's). `shares_session_runtime` is the one local check of
// "a2a.start": whether the params ask the daemon to dispatch A2A tool calls
// to this connection's tool handler.
//
// Thread-safety: any number of calls at once, also on one client.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "halyn/daemon_client/daemon_client.hpp"
#include "halyn/ffi_common/bridge_error.hpp"

namespace halyn_ffi_common::a2a {

inline constexpr std::string_view kNeedsToolHandler =
    "share_session_runtime=true requires a tool handler — call `register_tool_handler` before "
    "`start_a2a_server`. Without one, A2A peer tool dispatch would reject every call with -32601 on this WS "
    "connection.";

// True when `params_json` is an object whose "share_session_runtime" is the
// JSON true; text that does not read is no request for it.
bool shares_session_runtime(std::string_view params_json);

// `method` with `params_json` read as its params; absent: null params.
BridgeOutcome<std::string> call(std::shared_ptr<halyn_daemon_client::DaemonClient> client, std::string method,
                                std::optional<std::string> params_json);

// `method` with `params`, as read by the caller.
BridgeOutcome<std::string> dispatch(std::shared_ptr<halyn_daemon_client::DaemonClient> client, std::string method,
                                    halyn_core::json::Json params);

}  // namespace halyn_ffi_common::a2a
