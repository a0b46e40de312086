// The daemon-backed method bodies that the Python runtime objects share.
//
// `HalynRuntime` and `ScopedInferenceRuntime` run these same bodies, each on
// its own client: the generic calls (`daemon_call`,
// `daemon_call_host_management`) and the inference calls ("infer",
// "classify", "models.route"). Each reads its JSON arguments first (nothing is
// sent when one is malformed), then performs one daemon request and blocks
// the calling thread until the reply or the method's read time-out.
//
// Failures say how the binding reports them: `invalid_argument` (ValueError),
// `failed` (RuntimeError, with the daemon client's text unchanged) and
// `daemon` (DaemonRpcError, only from the generic calls, which keep the
// daemon's code, message and data).
//
// Thread-safety: any number of threads may call these at once, also on one
// client; they must not be called from a thread of the async runtime.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/error.hpp"
#include "halyn/daemon_client/daemon_client.hpp"
#include "halyn/proto/call_error.hpp"

namespace halyn_daemon_client {

struct CallFailure {
  enum class Kind { invalid_argument, failed, daemon };

  Kind kind = Kind::failed;
  std::string message;
  std::optional<halyn_proto::DaemonRpcError> daemon;  // set for `daemon`

  static CallFailure invalid_argument(std::string message) { return {Kind::invalid_argument, std::move(message), {}}; }
  static CallFailure failed(std::string message) { return {Kind::failed, std::move(message), {}}; }
  // An answer of the daemon stays one; a transport failure is `failed`.
  static CallFailure from_call(const halyn_proto::DaemonCallError& error);
};

template <class T>
using CallResult = halyn_core::Result<T, CallFailure>;

// ---- Generic calls: the result as compact JSON text, keys in ascending order.

// Fails with "invalid params JSON for daemon_call: {e}" before sending.
CallResult<std::string> daemon_call(const std::shared_ptr<DaemonClient>& client, std::string method,
                                    std::string_view params_json);

// The host-management twin: "invalid params JSON for
// daemon_call_host_management: {e}", then the checks of host_management.hpp.
CallResult<std::string> daemon_call_host_management(const std::shared_ptr<DaemonClient>& client, std::string method,
                                                    std::string_view params_json);

// ---- Inference.

// No intent when absent or blank; otherwise any JSON document, passed on
// unchanged ("invalid IntentHint JSON: {e}").
CallResult<std::optional<Json>> parse_intent_hint(const std::optional<std::string>& intent_json);

// Sends "infer" with {"prompt", "model", "params": {"max_tokens"}, "intent"}
// (max_tokens 4096 when absent, other absent members null) and answers the
// result's text member "text", or "" when there is none.
CallResult<std::string> infer(const std::shared_ptr<DaemonClient>& client, std::string prompt,
                              std::optional<std::string> model, std::optional<std::uint64_t> max_tokens,
                              const std::optional<std::string>& intent_json);

struct InferTrackedArgs {
  std::string prompt;
  std::optional<std::string> model;
  std::optional<std::uint64_t> max_tokens;
  std::optional<std::string> context;
  std::optional<std::string> tools_json;
  std::optional<std::string> messages_json;
  std::optional<std::string> tool_choice;
  std::optional<bool> parallel_tool_calls;
  std::optional<std::string> intent_json;
  std::optional<std::string> images_json;
};

// Sends "infer" with the full generation request and answers the whole result
// as JSON text. Reads tools, messages, images and intent in that order; an
// empty text is read (and refused) like any other for the first three.
CallResult<std::string> infer_tracked(const std::shared_ptr<DaemonClient>& client, InferTrackedArgs args);

// Sends "infer" with the caller's own request, any JSON document unchanged
// (failed "invalid GenerateRequest JSON: {e}" when it is not JSON).
CallResult<std::string> infer_tracked_with_request(const std::shared_ptr<DaemonClient>& client,
                                                   std::string_view request_json);

// Sends "classify" with {"text", "labels"} and "model" only when given.
CallResult<std::string> classify(const std::shared_ptr<DaemonClient>& client, std::string text,
                                 std::vector<std::string> labels, std::optional<std::string> model);

// Sends "models.route" with {"prompt"} and "intent" only when one is given.
CallResult<std::string> route_model(const std::shared_ptr<DaemonClient>& client, std::string prompt,
                                    const std::optional<std::string>& intent_json);

}  // namespace halyn_daemon_client
