#include "halyn/inference/remote/codex.hpp"

namespace halyn_inference::remote {

boost::asio::awaitable<halyn_core::Result<stream::AccumulatedReplyWithItems, InferenceError>>
RemoteBackend::codex_request(schema::ModelSchema row, std::string endpoint_base, protocol::ApiRequest request,
                             RetryObserver observer) const {
  (void)row;
  (void)endpoint_base;
  (void)request;
  (void)observer;
  co_return std::unexpected(InferenceError::inference_failed("openai-codex: not built yet"));
}

}  // namespace halyn_inference::remote
