// The daemon-backed bodies that the Python runtime objects share.
//
// `HalynRuntime` and `ScopedInferenceRuntime` run these same bodies, each on
// its own client: the generic calls (`daemon_call`,
// `daemon_call_host_management`) and the inference calls ("infer",
// "classify", "models.route"). Each performs one daemon request and answers
// when the reply comes or the method's read time-out passes. A JSON argument
// the binding could not read is reported before anything is sent.
//
// Only the generic calls keep the daemon's answer (`daemon_rpc_error`); the
// inference calls report it as a RuntimeError with its display text.
//
// Thread-safety: any number of calls may run at once, also on one client.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "halyn/core/runtime.hpp"
#include "halyn/daemon_client/daemon_client.hpp"
#include "halyn/ffi_common/bridge_error.hpp"
#include "halyn/ffi_common/json_argument.hpp"

namespace halyn_ffi_common {

using Json = halyn_core::json::Json;
using Client = std::shared_ptr<halyn_daemon_client::DaemonClient>;

// ---- Generic calls.

// Short and mostly waiting for the reply: a thread that blocks on it runs it
// itself (halyn_core::on_calling_thread).
halyn_core::OnCallingThread<BridgeResult<Json>> daemon_call(Client client, std::string method, JsonArgument params);

// The host-management twin, with the checks of host_management.hpp.
BridgeOutcome<Json> daemon_call_host_management(Client client, std::string method, JsonArgument params);

// `daemon_call` with params the caller read, answering compact JSON (keys
// sorted); a daemon error is a RuntimeError with its display text "{code}
// {message}", never DaemonRpcError.
BridgeOutcome<std::string> daemon_call_text(Client client, std::string method, Json params);

// ---- Inference.

struct InferArgs {
  std::string prompt;
  std::optional<std::string> model;
  std::optional<std::uint64_t> max_tokens;
  std::optional<JsonArgument> intent;
};

// Sends "infer" with {"prompt", "model", "params": {"max_tokens"}, "intent"}
// (max_tokens 4096 when absent, other absent members null) and answers the
// result's text member "text", or "" when there is none.
BridgeOutcome<std::string> infer(Client client, InferArgs args);

// HalynRuntime only: `infer`'s request with "context_query" (the prompt
// again) beside it, which asks the daemon to ground the generation in the
// memory it keeps for this client's session. The first answers "text" as
// `infer` does, the second the whole result.
BridgeOutcome<std::string> infer_with_context(Client client, InferArgs args);
BridgeOutcome<Json> infer_with_context_tracked(Client client, InferArgs args);

struct InferTrackedArgs {
  std::string prompt;
  std::optional<std::string> model;
  std::optional<std::uint64_t> max_tokens;
  std::optional<std::string> context;
  std::optional<JsonArgument> tools;
  std::optional<JsonArgument> messages;
  std::optional<std::string> tool_choice;
  std::optional<bool> parallel_tool_calls;
  std::optional<JsonArgument> intent;
  std::optional<JsonArgument> images;
};

// Sends "infer" with the full generation request and answers the whole result.
// Reports unreadable tools, messages, images and intent in that order.
BridgeOutcome<Json> infer_tracked(Client client, InferTrackedArgs args);

// Sends "infer" with the caller's own request, any JSON document unchanged.
BridgeOutcome<Json> infer_tracked_with_request(Client client, JsonArgument request);

// Sends "classify" with {"text", "labels"} and "model" only when given.
BridgeOutcome<Json> classify(Client client, std::string text, std::vector<std::string> labels,
                             std::optional<std::string> model);

// Sends "models.route" with {"prompt"} and "intent" only when one is given.
BridgeOutcome<Json> route_model(Client client, std::string prompt, std::optional<JsonArgument> intent);

}  // namespace halyn_ffi_common
