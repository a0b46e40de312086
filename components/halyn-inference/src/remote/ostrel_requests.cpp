#include "halyn/inference/remote/backend.hpp"

namespace halyn_inference::remote {
namespace {

constexpr std::string_view kNotBuiltYet = "not built yet";

}  // namespace

boost::asio::awaitable<halyn_core::Result<OstrelIdentity, InferenceError>> RemoteBackend::ostrel_identity(
    std::string /*api_base*/, halyn_core::SecretText /*access_token*/) const {
  co_return std::unexpected(InferenceError::inference_failed(std::string(kNotBuiltYet)));
}

boost::asio::awaitable<halyn_core::Result<stream::AccumulatedReplyWithItems, InferenceError>>
RemoteBackend::ostrel_assistant_request(std::string /*api_base*/, halyn_core::SecretText /*access_token*/,
                                        protocol::ApiRequest /*request*/) const {
  co_return std::unexpected(InferenceError::inference_failed(std::string(kNotBuiltYet)));
}

boost::asio::awaitable<halyn_core::Result<halyn_core::json::Json, InferenceError>> RemoteBackend::tarvic_request(
    std::string /*api_base*/, halyn_core::SecretText /*access_token*/, std::string /*body*/,
    std::string /*idempotency_key*/, schema::ModelSchema /*row*/) const {
  co_return std::unexpected(InferenceError::inference_failed(std::string(kNotBuiltYet)));
}

}  // namespace halyn_inference::remote
