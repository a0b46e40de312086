// An inference-only runtime that authenticates as a scoped consumer.
//
// A process launched on behalf of a parent agent must not authenticate as
// that agent (it would take over the agent's identity and inbox). The
// launcher hands it an issuance receipt and its own ownership expectations;
// `ScopedInferenceRuntime::connect` checks them, builds a client that
// authenticates as the scoped consumer and connects it before returning.
// Every method runs the body of the `HalynRuntime` method of the same name on
// that client, which admits only the methods the receipt granted, and only
// within the receipt's validity window; after `close` the next call
// reconnects as the same consumer.
//
// Thread-safety: every method may be called from several threads at once;
// their requests share the one connection. The methods block: from a thread
// of the async runtime they fail with `CallErrc::reentry`.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/daemon_client/daemon_client.hpp"
#include "halyn/daemon_client/runtime_calls.hpp"

namespace halyn_daemon_client {

class ScopedInferenceRuntime {
 public:
  // Checks in this order, each failing with a kind of the argument class:
  // `malformed_receipt_json`, `malformed_work_context_json`,
  // `consumer_not_loopback`, `malformed_work_context`, the receipt checks of
  // ScopedConsumer (`consumer_rejected`), then the connection itself
  // (`call_failed` with the connection's error text).
  static CallResult<ScopedInferenceRuntime> connect(std::string daemon_url, std::string_view issuance_receipt_json,
                                                    std::string_view expected_parent_agent_id,
                                                    std::string_view expected_resource_key,
                                                    std::string_view expected_work_context_json);

  // Drops the connection; the next call authenticates as the consumer again.
  void close();
  void disconnect() { close(); }

  CallResult<std::string> daemon_call(std::string method, std::string_view params_json) const;
  // Always refused once the params are JSON: a scoped client is supervised.
  CallResult<std::string> daemon_call_host_management(std::string method, std::string_view params_json) const;

  CallResult<std::string> infer(std::string prompt, std::optional<std::string> model = std::nullopt,
                                std::optional<std::uint64_t> max_tokens = std::nullopt,
                                const std::optional<std::string>& intent_json = std::nullopt) const;
  CallResult<std::string> infer_tracked_with_request(std::string_view request_json) const;
  CallResult<std::string> infer_tracked(InferTrackedArgs args) const;
  CallResult<std::string> classify(std::string text, std::vector<std::string> labels,
                                   std::optional<std::string> model = std::nullopt) const;
  CallResult<std::string> route_model(std::string prompt,
                                      const std::optional<std::string>& intent_json = std::nullopt) const;

  const std::shared_ptr<DaemonClient>& client() const { return client_; }

 private:
  explicit ScopedInferenceRuntime(std::shared_ptr<DaemonClient> client) : client_(std::move(client)) {}

  std::shared_ptr<DaemonClient> client_;
};

}  // namespace halyn_daemon_client
