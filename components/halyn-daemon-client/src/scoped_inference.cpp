#include "halyn/daemon_client/scoped_inference.hpp"

#include "halyn/context/work_context.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/daemon_client/scoped_consumer.hpp"
#include "halyn/proto/daemon.hpp"

namespace halyn_daemon_client {

using halyn_core::fail;

CallResult<ScopedInferenceRuntime> ScopedInferenceRuntime::connect(std::string daemon_url,
                                                                   std::string_view issuance_receipt_json,
                                                                   std::string_view expected_parent_agent_id,
                                                                   std::string_view expected_resource_key,
                                                                   std::string_view expected_work_context_json) {
  namespace json = halyn_core::json;
  auto receipt = json::parse(issuance_receipt_json);
  if (!receipt) return fail(CallErrc::malformed_receipt_json);
  auto context_value = json::parse(expected_work_context_json);
  if (!context_value) return fail(CallErrc::malformed_work_context_json);
  // The bounded credential only ever goes to a daemon on this machine.
  if (!halyn_proto::is_loopback_ws_url(daemon_url)) return fail(CallErrc::consumer_not_loopback);
  auto context = json::read_value<halyn_context::WorkContext>(*context_value);
  if (!context) return fail(CallErrc::malformed_work_context);
  HALYN_ASSIGN_OR_RETURN(ScopedConsumer consumer, ScopedConsumer::create(std::move(*receipt), expected_parent_agent_id,
                                                                         expected_resource_key, *context));

  auto client = DaemonClient::build(std::move(daemon_url), std::nullopt, std::nullopt, /*host_role=*/false, {});
  // The consumer is attached before anyone else can hold the client.
  if (client.use_count() != 1) return fail(CallErrc::client_shared);
  client->set_scoped_consumer(std::move(consumer));
  HALYN_ASSIGN_OR_RETURN(auto connected, halyn_core::try_block_on(client->connect()));
  if (!connected) return std::unexpected(CallError(DaemonCallError(std::move(connected.error()))));
  return ScopedInferenceRuntime(std::move(client));
}

void ScopedInferenceRuntime::close() {
  // Without a runtime there is no connection to drop either.
  (void)halyn_core::try_block_on(client_->disconnect());
}

CallResult<std::string> ScopedInferenceRuntime::daemon_call(std::string method, std::string_view params_json) const {
  return halyn_daemon_client::daemon_call(client_, std::move(method), params_json);
}

CallResult<std::string> ScopedInferenceRuntime::daemon_call_host_management(std::string method,
                                                                            std::string_view params_json) const {
  return halyn_daemon_client::daemon_call_host_management(client_, std::move(method), params_json);
}

CallResult<std::string> ScopedInferenceRuntime::infer(std::string prompt, std::optional<std::string> model,
                                                      std::optional<std::uint64_t> max_tokens,
                                                      const std::optional<std::string>& intent_json) const {
  return halyn_daemon_client::infer(client_, std::move(prompt), std::move(model), max_tokens, intent_json);
}

CallResult<std::string> ScopedInferenceRuntime::infer_tracked_with_request(std::string_view request_json) const {
  return halyn_daemon_client::infer_tracked_with_request(client_, request_json);
}

CallResult<std::string> ScopedInferenceRuntime::infer_tracked(InferTrackedArgs args) const {
  return halyn_daemon_client::infer_tracked(client_, std::move(args));
}

CallResult<std::string> ScopedInferenceRuntime::classify(std::string text, std::vector<std::string> labels,
                                                         std::optional<std::string> model) const {
  return halyn_daemon_client::classify(client_, std::move(text), std::move(labels), std::move(model));
}

CallResult<std::string> ScopedInferenceRuntime::route_model(std::string prompt,
                                                            const std::optional<std::string>& intent_json) const {
  return halyn_daemon_client::route_model(client_, std::move(prompt), intent_json);
}

}  // namespace halyn_daemon_client
