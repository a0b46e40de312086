// HTTP clients that survive a broken certificate store.
//
// Building a client loads its trusted roots (halyn-http's TlsRootSources),
// and loading the operating system's store can fail. Instead of failing,
// `build_client_with_degradation` builds the client again with fewer root
// sources, keeps a note of what was given up (`Degradation`), writes one
// warning per client site per process, and hands the note to the caller,
// which adds it to later connection errors. A client that trusts fewer roots
// keeps serving the endpoints its remaining roots cover.
//
// The three builds, each from fresh options passed through `configure`:
//   1. every root source: success is a client without a note;
//   2. without the operating system's store: success is a client with the
//      note "now trusts only the built-in public CA bundle";
//   3. without any built-in root: the note says every TLS request will fail,
//      and is reported before this build runs.
// A failure of the third build is not a certificate problem; it is returned
// (never ends the process) and callers report it as `client_build_failure`.
//
// Thread-safety: any thread. A site's reported flag is swapped atomically,
// so concurrent degraded builds of one site write exactly one warning.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "halyn/core/error.hpp"
#include "halyn/http/client.hpp"
#include "halyn/inference/error.hpp"

namespace halyn_inference::tls_client {

inline constexpr std::string_view kLogTarget = "halyn_inference::tls_client";

// One kind of client the engine builds: its name, the hint that tells a user
// how to recover, and whether a degradation was reported yet.
class ClientSite {
 public:
  constexpr ClientSite(std::string_view name, std::string_view hint) : name_(name), hint_(hint) {}
  ClientSite(const ClientSite&) = delete;
  ClientSite& operator=(const ClientSite&) = delete;

  std::string_view name() const { return name_; }
  std::string_view hint() const { return hint_; }
  // Sets the flag; true when it was already set.
  bool mark_reported() { return reported_.exchange(true, std::memory_order_acq_rel); }

 private:
  std::string_view name_;
  std::string_view hint_;
  std::atomic<bool> reported_{false};
};

// "remote inference backend" and "model download", each with its hint; one
// of each per process.
ClientSite& remote_backend_site();
ClientSite& model_download_site();

// What a client gave up; travels with the client.
struct Degradation {
  std::string reason;  // the display text of the first build's error
  std::string_view hint;
  bool all_roots_disabled = false;

  // "the OS certificate store failed to load ({reason}), so this HTTP client
  // now trusts only the built-in public CA bundle — ...", or the form for all
  // roots disabled; the hint last.
  std::string display() const;

  friend bool operator==(const Degradation&, const Degradation&) = default;
};

struct DegradedClient {
  std::shared_ptr<halyn_http::HttpClient> client;
  std::optional<Degradation> degradation;
};

// Adds the caller's settings to fresh options; applied anew for each build.
using Configure = std::function<void(halyn_http::HttpClientOptions&)>;
// Makes a client of the options: halyn_http::HttpClient::build, or a test's
// stand-in.
using ClientBuilder =
    std::function<halyn_core::Result<std::shared_ptr<halyn_http::HttpClient>, halyn_http::HttpError>(
        halyn_http::HttpClientOptions)>;

halyn_core::Result<DegradedClient, halyn_http::HttpError> build_client_with_degradation(
    ClientSite& site, const Configure& configure, const ClientBuilder& builder = {});

// Writes the WARN event (target `halyn_inference::tls_client`, message the
// note's display text, field `site`) unless the site already reported one.
void report(ClientSite& site, const Degradation& degradation);

// The plain inference failure of a third build that failed: "libcurl could
// not build an HTTP client even with every built-in TLS root disabled (not a
// certificate failure): {error}".
InferenceError client_build_failure(const halyn_http::HttpError& error);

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
// store counts at once; the note is dropped after its warning.
halyn_core::Result<std::shared_ptr<halyn_http::HttpClient>, InferenceError> model_download_client();

}  // namespace halyn_inference::tls_client
