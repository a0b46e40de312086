// The daemon side of chat turns.
#pragma once

#include <string>

#include "halyn/core/channel.hpp"
#include "halyn/daemon_client/daemon_client.hpp"

namespace halyn_ffi_python {

// The `agent.chat` request handler that queues each turn's params (compact
// JSON text) to `queue`. It answers {"accepted": true} at once, before the
// Python chat handler runs; it refuses the turn while no chat handler is
// registered, and when the queue's drain thread is gone.
halyn_daemon_client::RequestHandler chat_request_handler(halyn_core::Sender<std::string> queue);

}  // namespace halyn_ffi_python
