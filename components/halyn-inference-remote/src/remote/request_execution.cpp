// The path choice of one remote request, after its authority.
#include <fmt/format.h>

#include "halyn/inference/remote/backend.hpp"
#include "remote/remote_call_span.hpp"
#include "remote/request_paths.hpp"

namespace halyn_inference::remote {
namespace {

using schema::ModelSource;
using schema::ProprietaryAuth;

// The provider name the trace records for a wire protocol.
std::string_view trace_provider_name(schema::ApiProtocol protocol) {
  switch (protocol) {
    case schema::ApiProtocol::open_ai_compat: return "openai";
    case schema::ApiProtocol::open_router: return "openrouter";
    case schema::ApiProtocol::open_ai_responses: return "openai";
    case schema::ApiProtocol::anthropic: return "anthropic";
    case schema::ApiProtocol::google: return "gcp.gemini";
    case schema::ApiProtocol::azure_open_ai: return "azure.ai.openai";
    case schema::ApiProtocol::vertex_ai: return "gcp.vertex_ai";
    case schema::ApiProtocol::bedrock: return "aws.bedrock";
  }
  return "";
}

}  // namespace

boost::asio::awaitable<halyn_core::Result<protocol::ApiResponse, InferenceError>>
RemoteBackend::execute_request_observed(protocol::ApiRequest request, const schema::ModelSchema& row,
                                        RetryObserver observer) const {
  HALYN_CO_ASSIGN_OR_RETURN(RequestAuthority authority, co_await resolve_request_authority(row));
  if (auto span = detail::kRemoteCallSpan.current()) {
    const std::string_view provider = trace_provider_name(authority.protocol);
    span->record("gen_ai.provider.name", provider);
    span->record("gen_ai.system", provider);
  }

  const auto* proprietary = std::get_if<ModelSource::Proprietary>(&row.source);
  if (proprietary != nullptr && std::holds_alternative<ProprietaryAuth::ChatGptSubscription>(proprietary->auth)) {
    if (request.response_format) {
      co_return std::unexpected(InferenceError::mode_not_implemented(
          "structured-output", "openai-codex",
          "the ChatGPT Codex backend request path does not send a response_format yet; route structured-output "
          "requests to another model"));
    }
    co_return co_await detail::subscription_path(*this, row, std::move(authority), std::move(request),
                                                 std::move(observer));
  }
  if (proprietary == nullptr) {
    if (authority.protocol == schema::ApiProtocol::bedrock) {
      co_return co_await detail::bedrock_path(*this, std::move(authority), std::move(request));
    }
    co_return co_await detail::generic_path(*this, row, std::move(authority), std::move(request),
                                            std::move(observer));
  }
  if (proprietary->protocol.wire == schema::ProprietaryWire::tarvic) {
    co_return std::unexpected(InferenceError::mode_not_implemented(
        "generate", "ostrel-tarvic", "a Tarvic model returns typed decisions, not text; use classify"));
  }
  if (request.response_format) {
    co_return std::unexpected(InferenceError::mode_not_implemented(
        "structured-output", "ostrel-inference",
        "the Ostrel inference endpoint does not accept a response_format / JSON schema yet \u2014 route "
        "structured-output requests to a model that supports it"));
  }
  co_return co_await detail::managed_path(*this, std::move(authority), std::move(request));
}

}  // namespace halyn_inference::remote
