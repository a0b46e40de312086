#include "halyn/inference/remote/http_client.hpp"

#include "halyn/inference/download/download_client.hpp"

namespace halyn_inference::remote {

halyn_http::ClientSite& remote_backend_site() {
  static halyn_http::ClientSite& site = *new halyn_http::ClientSite(
      "remote inference backend",
      "Inference does not re-read the store while the daemon is running: repair the certificate store and restart "
      "the daemon to recover.",
      download::kTlsClientTarget);
  return site;
}

void remote_backend_settings(halyn_http::HttpClientOptions& options) {
  options.follow_redirects = false;
  options.deadlines.connect = kClientConnectTimeout;
  options.deadlines.total = kClientRequestTimeout;
  options.user_agent.clear();
}

halyn_core::Result<halyn_http::DegradedClient, InferenceError> build_remote_http_client(
    const halyn_http::ClientBuilder& builder) {
  auto built = halyn_http::build_client_with_degradation(remote_backend_site(), &remote_backend_settings, builder);
  if (!built) return std::unexpected(client_build_failure(built.error()));
  return std::move(*built);
}

}  // namespace halyn_inference::remote
