// The A2UI bridges. The daemon calls send one request through a runtime's
// daemon client: a JSON argument is read inside the call (a malformed one is
// a RuntimeError and nothing is sent), the answer comes back as compact JSON
// with sorted keys, and a daemon error is a RuntimeError "{code} {message}".
// The in-process check behind `a2ui_validate_payload`: a payload read as one
// JSON value passes when its compact form fits the A2UI payload limit of the
// process-wide surface store (halyn/a2ui/a2ui.hpp); it is synchronous, on the
// calling thread.
//
// Thread-safety: any number of calls at once; the store is only read.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "halyn/a2ui/a2ui.hpp"
#include "halyn/daemon_client/daemon_client.hpp"
#include "halyn/ffi_common/bridge_error.hpp"

namespace halyn_ffi_common {

// An A2UI error is a RuntimeError with its display text.
BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_a2ui::A2uiError& e);

}  // namespace halyn_ffi_common

namespace halyn_ffi_common::a2ui {

// The daemon's A2UI methods: "a2ui.apply" (params: the envelope), "a2ui.action"
// (the action), "a2ui.ingest" (the payload), "a2ui.get" ({"surface_id": the
// argument}), "a2ui.surfaces", "a2ui.reap" and "a2ui.capabilities" (null).
enum class Method { apply, action, ingest, get, surfaces, reap, capabilities };

BridgeOutcome<std::string> call(std::shared_ptr<halyn_daemon_client::DaemonClient> client, Method method,
                                std::string argument = {});

// "null" when the payload passes; "invalid JSON payload: {}" for text that
// is not one JSON value; the A2UI error's text otherwise.
BridgeResult<std::string> validate_payload(std::string_view value_json);

}  // namespace halyn_ffi_common::a2ui
