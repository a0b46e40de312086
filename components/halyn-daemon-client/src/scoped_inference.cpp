#include "halyn/daemon_client/scoped_inference.hpp"

#include <exception>
#include <stdexcept>

#include "halyn/context/work_context.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/daemon_client/scoped_consumer.hpp"
#include "halyn/proto/daemon.hpp"

namespace halyn_daemon_client {
namespace {

std::unexpected<CallFailure> invalid(std::string message) {
  return std::unexpected(CallFailure::invalid_argument(std::move(message)));
}

}  // namespace

CallResult<ScopedInferenceRuntime> ScopedInferenceRuntime::connect(std::string daemon_url,
                                                                   std::string_view issuance_receipt_json,
                                                                   std::string_view expected_parent_agent_id,
                                                                   std::string_view expected_resource_key,
                                                                   std::string_view expected_work_context_json) {
  namespace json = halyn_core::json;
  auto receipt = json::parse(issuance_receipt_json);
  if (!receipt) return invalid("malformed consumer receipt JSON");
  auto context_value = json::parse(expected_work_context_json);
  if (!context_value) return invalid("malformed original work context JSON");
  // The bounded credential only ever goes to a daemon on this machine.
  if (!halyn_proto::daemon::is_loopback_ws_url(daemon_url)) return invalid("scoped consumers require a loopback daemon URL");
  auto context = json::read_value<halyn_context::WorkContext>(*context_value);
  if (!context) return invalid("malformed expected original work context");
  auto consumer = ScopedConsumer::create(std::move(*receipt), expected_parent_agent_id, expected_resource_key, *context);
  if (!consumer) return invalid(consumer.error().message);

  auto client = DaemonClient::build(std::move(daemon_url), std::nullopt, std::nullopt, /*host_role=*/false, {});
  // The consumer is attached before anyone else can hold the client.
  if (client.use_count() != 1) return invalid("client already shared during construction");
  client->set_scoped_consumer(std::move(*consumer));
  try {
    if (auto connected = halyn_core::block_on(client->connect()); !connected) {
      return std::unexpected(CallFailure::failed(std::move(connected.error())));
    }
  } catch (const std::logic_error&) {
    throw;  // re-entry into the runtime: a caller bug, not a failed connect
  } catch (const std::exception& e) {
    return std::unexpected(CallFailure::failed(e.what()));
  }
  return ScopedInferenceRuntime(std::move(client));
}

void ScopedInferenceRuntime::close() {
  try {
    halyn_core::block_on(client_->disconnect());
  } catch (const std::exception&) {
    // Without a runtime there is no connection to drop either.
  }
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
