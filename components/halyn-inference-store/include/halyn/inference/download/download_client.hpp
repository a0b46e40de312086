// The HTTP client of each model download, built through halyn-http's
// degradation (halyn/http/degraded_client.hpp) at the client site "model
// download".
//
// Thread-safety: any thread; the deadlines in force are read under a lock.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "halyn/core/error.hpp"
#include "halyn/http/client.hpp"
#include "halyn/http/degraded_client.hpp"
#include "halyn/inference/error.hpp"

namespace halyn_inference::download {

// The log target of the family's client-degradation warnings.
inline constexpr std::string_view kTlsClientTarget = "halyn_inference::tls_client";

// "model download", with its hint; one per process.
halyn_http::ClientSite& model_download_site();

// How long a model download waits on the hub. There is no limit on the
// whole transfer: a large model takes hours, and a transfer that keeps
// receiving is never cut, however slowly its bytes come.
struct DownloadDeadlines {
  // Opening the connection, the TLS handshake included.
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  // From the request to the first byte of the answer.
  std::chrono::milliseconds first_byte{std::chrono::seconds(60)};
  // Between two pieces of the body once it started: no byte for this long.
  std::chrono::milliseconds idle{std::chrono::seconds(60)};
};

// The settings of the client of each model download: redirects followed and
// the deadlines in force (DownloadDeadlines{} outside tests).
void model_download_settings(halyn_http::HttpClientOptions& options);

// Tests only: the deadlines `model_download_settings` applies while this
// lives; the ones before it come back after. Not for use while clients are
// built for other tests.
class ScopedDownloadDeadlines {
 public:
  explicit ScopedDownloadDeadlines(DownloadDeadlines deadlines);
  ~ScopedDownloadDeadlines();
  ScopedDownloadDeadlines(const ScopedDownloadDeadlines&) = delete;
  ScopedDownloadDeadlines& operator=(const ScopedDownloadDeadlines&) = delete;

 private:
  DownloadDeadlines previous_;
};

// A client for one model download, built anew each time so that a repaired
// store counts at once; the note is dropped after its warning. A failed last
// build is `client_build_failure`.
halyn_core::Result<std::shared_ptr<halyn_http::HttpClient>, InferenceError> model_download_client();

}  // namespace halyn_inference::download
