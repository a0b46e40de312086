#include "halyn/inference/download/download_client.hpp"

#include <mutex>
#include <utility>

namespace halyn_inference::download {

halyn_http::ClientSite& model_download_site() {
  static halyn_http::ClientSite& site = *new halyn_http::ClientSite(
      "model download",
      "This client is rebuilt on every download, so repairing the certificate store restores it with no restart.",
      kTlsClientTarget);
  return site;
}

namespace {

std::mutex deadlines_mutex;
DownloadDeadlines deadlines_in_force;

DownloadDeadlines swap_download_deadlines(DownloadDeadlines next) {
  std::lock_guard lock(deadlines_mutex);
  return std::exchange(deadlines_in_force, next);
}

}  // namespace

void model_download_settings(halyn_http::HttpClientOptions& options) {
  DownloadDeadlines deadlines;
  {
    std::lock_guard lock(deadlines_mutex);
    deadlines = deadlines_in_force;
  }
  options.follow_redirects = true;
  // A download is a GET: sent once more when the connection it went out on
  // was being closed.
  options.retry_stale_connection = true;
  options.deadlines.connect = deadlines.connect;
  options.deadlines.first_byte = deadlines.first_byte;
  options.deadlines.idle = deadlines.idle;
}

ScopedDownloadDeadlines::ScopedDownloadDeadlines(DownloadDeadlines deadlines)
    : previous_(swap_download_deadlines(deadlines)) {}

ScopedDownloadDeadlines::~ScopedDownloadDeadlines() { swap_download_deadlines(previous_); }

halyn_core::Result<std::shared_ptr<halyn_http::HttpClient>, InferenceError> model_download_client() {
  auto built = halyn_http::build_client_with_degradation(model_download_site(), &model_download_settings);
  if (!built) return std::unexpected(client_build_failure(built.error()));
  return std::move(built->client);
}

}  // namespace halyn_inference::download
