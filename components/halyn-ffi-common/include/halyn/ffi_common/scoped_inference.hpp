// An inference-only runtime that authenticates as a scoped consumer.
//
// A process launched on behalf of a parent agent must not authenticate as
// that agent (it would take over the agent's identity and inbox). The
// launcher hands it an issuance receipt and its own ownership expectations;
// `ScopedInferenceRuntime::connect` checks them, builds a client that
// authenticates as the scoped consumer and connects it before answering.
// Every method runs the body of the `HalynRuntime` method of the same name on
// that client, which admits only the methods the receipt granted, and only
// within the receipt's validity window; after `close` the next call
// reconnects as the same consumer.
//
// Thread-safety: every method may run from several threads at once; their
// requests share the one connection.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/ffi_common/runtime_calls.hpp"

namespace halyn_ffi_common {

class ScopedInferenceRuntime {
 public:
  // Checks in this order, each failing with a ValueError text:
  // `malformed_receipt_json`, `malformed_work_context_json` (the readings of
  // the binding), `consumer_not_loopback`, `malformed_work_context`, the receipt checks of
  // ScopedConsumer (`consumer_rejected`), then the connection itself
  // (`call_failed` with the connection's error text).
  static BridgeOutcome<ScopedInferenceRuntime> connect(std::string daemon_url, JsonArgument issuance_receipt,
                                                       std::string expected_parent_agent_id,
                                                       std::string expected_resource_key,
                                                       JsonArgument expected_work_context);

  // Drops the connection; the next call authenticates as the consumer again.
  boost::asio::awaitable<void> close() const;

  halyn_core::OnCallingThread<BridgeResult<Json>> daemon_call(std::string method, JsonArgument params) const;
  // Always refused: a scoped client is supervised.
  BridgeOutcome<Json> daemon_call_host_management(std::string method, JsonArgument params) const;
  BridgeOutcome<std::string> infer(InferArgs args) const;
  BridgeOutcome<Json> infer_tracked_with_request(JsonArgument request) const;
  BridgeOutcome<Json> infer_tracked(InferTrackedArgs args) const;
  BridgeOutcome<Json> classify(std::string text, std::vector<std::string> labels,
                               std::optional<std::string> model = std::nullopt) const;
  BridgeOutcome<Json> route_model(std::string prompt, std::optional<JsonArgument> intent = std::nullopt) const;

  const Client& client() const { return client_; }

 private:
  explicit ScopedInferenceRuntime(Client client) : client_(std::move(client)) {}

  Client client_;
};

}  // namespace halyn_ffi_common
