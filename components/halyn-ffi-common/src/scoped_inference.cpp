#include "halyn/ffi_common/scoped_inference.hpp"

#include "halyn/context/work_context.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/daemon_client/scoped_consumer.hpp"
#include "halyn/proto/daemon.hpp"

namespace halyn_ffi_common {

using halyn_core::fail;
using halyn_daemon_client::DaemonClient;
using halyn_daemon_client::ScopedConsumer;

BridgeOutcome<ScopedInferenceRuntime> ScopedInferenceRuntime::connect(std::string daemon_url,
                                                                      JsonArgument issuance_receipt,
                                                                      std::string expected_parent_agent_id,
                                                                      std::string expected_resource_key,
                                                                      JsonArgument expected_work_context) {
  HALYN_CO_TRY(issuance_receipt);
  HALYN_CO_TRY(expected_work_context);
  // The bounded credential only ever goes to a daemon on this machine.
  if (!halyn_proto::is_loopback_ws_url(daemon_url)) co_return fail(CallErrc::consumer_not_loopback);
  auto context = halyn_core::json::read_value<halyn_context::WorkContext>(*expected_work_context);
  if (!context) co_return fail(CallErrc::malformed_work_context);
  HALYN_CO_ASSIGN_OR_RETURN(ScopedConsumer consumer,
                            ScopedConsumer::create(std::move(*issuance_receipt), expected_parent_agent_id,
                                                   expected_resource_key, *context));

  auto client = DaemonClient::build({.url = std::move(daemon_url)});
  // The consumer is attached before anyone else can hold the client.
  if (client.use_count() != 1) co_return fail(CallErrc::client_shared);
  client->set_scoped_consumer(std::move(consumer));
  HALYN_CO_TRY(co_await client->connect());
  co_return ScopedInferenceRuntime(std::move(client));
}

boost::asio::awaitable<void> ScopedInferenceRuntime::close() const { return client_->reset(); }

halyn_core::OnCallingThread<BridgeResult<Json>> ScopedInferenceRuntime::daemon_call(std::string method,
                                                                                 JsonArgument params) const {
  return halyn_ffi_common::daemon_call(client_, std::move(method), std::move(params));
}

BridgeOutcome<Json> ScopedInferenceRuntime::daemon_call_host_management(std::string method,
                                                                        JsonArgument params) const {
  return halyn_ffi_common::daemon_call_host_management(client_, std::move(method), std::move(params));
}

BridgeOutcome<std::string> ScopedInferenceRuntime::infer(InferArgs args) const {
  return halyn_ffi_common::infer(client_, std::move(args));
}

BridgeOutcome<Json> ScopedInferenceRuntime::infer_tracked_with_request(JsonArgument request) const {
  return halyn_ffi_common::infer_tracked_with_request(client_, std::move(request));
}

BridgeOutcome<Json> ScopedInferenceRuntime::infer_tracked(InferTrackedArgs args) const {
  return halyn_ffi_common::infer_tracked(client_, std::move(args));
}

BridgeOutcome<Json> ScopedInferenceRuntime::classify(std::string text, std::vector<std::string> labels,
                                                     std::optional<std::string> model) const {
  return halyn_ffi_common::classify(client_, std::move(text), std::move(labels), std::move(model));
}

BridgeOutcome<Json> ScopedInferenceRuntime::route_model(std::string prompt, std::optional<JsonArgument> intent) const {
  return halyn_ffi_common::route_model(client_, std::move(prompt), std::move(intent));
}

}  // namespace halyn_ffi_common
