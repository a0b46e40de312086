// The daemon-backed method bodies that the Python runtime objects share.
//
// `HalynRuntime` and `ScopedInferenceRuntime` run these same bodies, each on
// its own client: the generic calls (`daemon_call`,
// `daemon_call_host_management`) and the inference calls ("infer",
// "classify", "models.route"). Each reads its JSON arguments first (nothing is
// sent when one is malformed), then performs one daemon request and blocks
// the calling thread until the reply or the method's read time-out.
//
// Each failure kind belongs to one `CallFailureClass`, which says how the
// binding reports it: `invalid_argument` (ValueError), `failed`
// (RuntimeError, with the daemon client's text unchanged), `daemon`
// (DaemonRpcError, only from the generic calls, which keep the daemon's code,
// message and data) and `reentry` (a caller bug: the binding's panic).
//
// Thread-safety: any number of threads may call these at once, also on one
// client; called from a thread of the async runtime they fail with `reentry`.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "halyn/core/error.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/daemon_client/daemon_client.hpp"

namespace halyn_daemon_client {

enum class CallErrc {
  // Malformed arguments: nothing was sent.
  invalid_params_json,
  invalid_intent_json,
  invalid_tools_json,
  invalid_messages_json,
  invalid_images_json,
  malformed_receipt_json,
  malformed_work_context_json,
  consumer_not_loopback,
  malformed_work_context,
  consumer_rejected,  // the receipt checks of ScopedConsumer
  client_shared,
  // The call failed.
  invalid_request_json,
  call_failed,  // the failed call's display text
  runtime_unavailable,
  // The daemon's own answer, kept whole.
  daemon,
  // Called from a thread that already drives the runtime.
  reentry,
};

constexpr std::string_view error_format(CallErrc e) {
  switch (e) {
    case CallErrc::invalid_params_json: return "invalid params JSON for {}: {}";
    case CallErrc::invalid_intent_json: return "invalid IntentHint JSON: {}";
    case CallErrc::invalid_tools_json: return "invalid tools JSON: {}";
    case CallErrc::invalid_messages_json: return "invalid messages JSON: {}";
    case CallErrc::invalid_images_json: return "invalid images JSON: {}";
    case CallErrc::malformed_receipt_json: return "malformed consumer receipt JSON";
    case CallErrc::malformed_work_context_json: return "malformed original work context JSON";
    case CallErrc::consumer_not_loopback: return "scoped consumers require a loopback daemon URL";
    case CallErrc::malformed_work_context: return "malformed expected original work context";
    case CallErrc::consumer_rejected: return "{}";
    case CallErrc::client_shared: return "client already shared during construction";
    case CallErrc::invalid_request_json: return "invalid GenerateRequest JSON: {}";
    case CallErrc::call_failed: return "{}";
    case CallErrc::runtime_unavailable: return "{}";
    case CallErrc::daemon: return "{}";
    case CallErrc::reentry: return "{}";
  }
  return "";
}

enum class CallFailureClass { invalid_argument, failed, daemon, reentry };

constexpr CallFailureClass failure_class(CallErrc e) {
  switch (e) {
    case CallErrc::invalid_params_json:
    case CallErrc::invalid_intent_json:
    case CallErrc::invalid_tools_json:
    case CallErrc::invalid_messages_json:
    case CallErrc::invalid_images_json:
    case CallErrc::malformed_receipt_json:
    case CallErrc::malformed_work_context_json:
    case CallErrc::consumer_not_loopback:
    case CallErrc::malformed_work_context:
    case CallErrc::consumer_rejected:
    case CallErrc::client_shared: return CallFailureClass::invalid_argument;
    case CallErrc::invalid_request_json:
    case CallErrc::call_failed:
    case CallErrc::runtime_unavailable: break;
    case CallErrc::daemon: return CallFailureClass::daemon;
    case CallErrc::reentry: return CallFailureClass::reentry;
  }
  return CallFailureClass::failed;
}

struct CallError;
CallError wrap_error(std::type_identity<CallErrc>, const DaemonCallError& e);
CallError wrap_error(std::type_identity<CallErrc>, const halyn_core::RuntimeError& e);
CallError wrap_error(std::type_identity<CallErrc>, const ConsumerError& e);

struct CallError : halyn_core::Error<CallErrc> {
  // The failed daemon call, kinds intact: set for `call_failed` and `daemon`.
  std::optional<DaemonCallError> call;

  CallError() = default;
  CallError(halyn_core::Error<CallErrc> error, std::optional<DaemonCallError> failed_call = std::nullopt)
      : halyn_core::Error<CallErrc>(std::move(error)), call(std::move(failed_call)) {}
  // The one conversion from another table's error (wrap_error above).
  template <class From>
    requires(!std::is_base_of_v<halyn_core::Error<CallErrc>, std::remove_cvref_t<From>> &&
             requires(const From& from) {
               { wrap_error(std::type_identity<CallErrc>{}, from) } -> std::same_as<CallError>;
             })
  CallError(const From& from) : CallError(wrap_error(std::type_identity<CallErrc>{}, from)) {}

  friend bool operator==(const CallError&, const CallError&) = default;
};

template <class T>
using CallResult = halyn_core::Result<T, CallError>;

// ---- Generic calls: the result as compact JSON text, keys in ascending order.

// Fails with `invalid_params_json` before sending.
CallResult<std::string> daemon_call(const std::shared_ptr<DaemonClient>& client, std::string method,
                                    std::string_view params_json);

// The host-management twin: `invalid_params_json`, then the checks of
// host_management.hpp.
CallResult<std::string> daemon_call_host_management(const std::shared_ptr<DaemonClient>& client, std::string method,
                                                    std::string_view params_json);

// ---- Inference.

// No intent when absent or blank; otherwise any JSON document, passed on
// unchanged (`invalid_intent_json`).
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
// (`invalid_request_json` when it is not JSON).
CallResult<std::string> infer_tracked_with_request(const std::shared_ptr<DaemonClient>& client,
                                                   std::string_view request_json);

// Sends "classify" with {"text", "labels"} and "model" only when given.
CallResult<std::string> classify(const std::shared_ptr<DaemonClient>& client, std::string text,
                                 std::vector<std::string> labels, std::optional<std::string> model);

// Sends "models.route" with {"prompt"} and "intent" only when one is given.
CallResult<std::string> route_model(const std::shared_ptr<DaemonClient>& client, std::string prompt,
                                    const std::optional<std::string>& intent_json);

}  // namespace halyn_daemon_client
