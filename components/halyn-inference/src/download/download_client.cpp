#include "halyn/inference/download/download_client.hpp"

#include <utility>

namespace halyn_inference::download {

halyn_http::ClientSite& model_download_site() {
  static halyn_http::ClientSite& site = *new halyn_http::ClientSite(
      "model download",
      "This client is rebuilt on every download, so repairing the certificate store restores it with no restart.",
      kTlsClientTarget);
  return site;
}

void model_download_settings(halyn_http::HttpClientOptions& options) { options.follow_redirects = true; }

halyn_core::Result<std::shared_ptr<halyn_http::HttpClient>, InferenceError> model_download_client() {
  auto built = halyn_http::build_client_with_degradation(model_download_site(), &model_download_settings);
  if (!built) return std::unexpected(client_build_failure(built.error()));
  return std::move(built->client);
}

}  // namespace halyn_inference::download
