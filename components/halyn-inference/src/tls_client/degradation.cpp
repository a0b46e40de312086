#include "halyn/inference/tls_client/degradation.hpp"

#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "halyn/core/log.hpp"

namespace halyn_inference::tls_client {

ClientSite& remote_backend_site() {
  static ClientSite& site = *new ClientSite(
      "remote inference backend",
      "Inference does not re-read the store while the daemon is running: repair the certificate store and restart "
      "the daemon to recover.");
  return site;
}

ClientSite& model_download_site() {
  static ClientSite& site = *new ClientSite(
      "model download",
      "This client is rebuilt on every download, so repairing the certificate store restores it with no restart.");
  return site;
}

std::string Degradation::display() const {
  if (all_roots_disabled) {
    return fmt::format(
        "the OS certificate store failed to load ({}) and the built-in public CA bundle could not be used either, so "
        "every TLS request from this HTTP client will fail. {}",
        reason, hint);
  }
  return fmt::format(
      "the OS certificate store failed to load ({}), so this HTTP client now trusts only the built-in public CA "
      "bundle \u2014 calls to endpoints signed by a private or corporate CA will fail. {}",
      reason, hint);
}

void report(ClientSite& site, const Degradation& degradation) {
  if (site.mark_reported()) return;
  halyn_core::log::warn(kLogTarget, degradation.display(), {{"site", std::string(site.name())}});
}

halyn_core::Result<DegradedClient, halyn_http::HttpError> build_client_with_degradation(ClientSite& site,
                                                                                         const Configure& configure,
                                                                                         const ClientBuilder& builder) {
  const ClientBuilder& build = builder ? builder : ClientBuilder(&halyn_http::HttpClient::build);
  auto attempt = [&](halyn_http::TlsRootSources roots) {
    halyn_http::HttpClientOptions options;
    if (configure) configure(options);
    options.roots = roots;
    return build(std::move(options));
  };
  auto full = attempt({});
  if (full) return DegradedClient{std::move(*full), std::nullopt};
  Degradation note{std::move(full.error().message), site.hint(), false};

  auto without_store = attempt({.system_store = false});
  if (without_store) {
    report(site, note);
    return DegradedClient{std::move(*without_store), std::move(note)};
  }
  note.all_roots_disabled = true;
  report(site, note);
  HALYN_ASSIGN_OR_RETURN(auto bare, attempt({.system_store = false, .bundled = false, .builtin = false}));
  return DegradedClient{std::move(bare), std::move(note)};
}

InferenceError client_build_failure(const halyn_http::HttpError& error) {
  return InferenceError::inference_failed(fmt::format(
      "libcurl could not build an HTTP client even with every built-in TLS root disabled (not a certificate "
      "failure): {}",
      error.message));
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
  auto built = build_client_with_degradation(model_download_site(), &model_download_settings);
  if (!built) return std::unexpected(client_build_failure(built.error()));
  return std::move(built->client);
}

}  // namespace halyn_inference::tls_client
