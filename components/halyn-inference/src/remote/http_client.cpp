#include "halyn/inference/remote/http_client.hpp"

namespace halyn_inference::remote {

void remote_backend_settings(halyn_http::HttpClientOptions& options) {
  options.follow_redirects = false;
  options.deadlines.connect = kClientConnectTimeout;
  options.deadlines.total = kClientRequestTimeout;
  options.user_agent.clear();
}

halyn_core::Result<tls_client::DegradedClient, InferenceError> build_remote_http_client(
    const tls_client::ClientBuilder& builder) {
  auto built = tls_client::build_client_with_degradation(tls_client::remote_backend_site(), &remote_backend_settings,
                                                         builder);
  if (!built) return std::unexpected(tls_client::client_build_failure(built.error()));
  return std::move(*built);
}

}  // namespace halyn_inference::remote
