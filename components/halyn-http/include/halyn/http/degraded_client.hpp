// HTTP clients that survive a broken certificate store.
//
// Building a client loads its trusted roots (TlsRootSources), and loading
// the operating system's store can fail. Instead of failing,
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
// (never ends the process) for the caller to report as its own failure.
//
// A client site is the caller's: it names the kind of client, the hint that
// tells a user how to recover, and the log target its warning is written
// under.
//
// Thread-safety: any thread. A site's reported flag is swapped atomically,
// so concurrent degraded builds of one site write exactly one warning.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "halyn/core/error.hpp"
#include "halyn/http/client.hpp"

namespace halyn_http {

// One kind of client a program builds: its name, the hint that tells a user
// how to recover, the log target of its warning, and whether a degradation
// was reported yet.
class ClientSite {
 public:
  constexpr ClientSite(std::string_view name, std::string_view hint, std::string_view log_target)
      : name_(name), hint_(hint), log_target_(log_target) {}
  ClientSite(const ClientSite&) = delete;
  ClientSite& operator=(const ClientSite&) = delete;

  std::string_view name() const { return name_; }
  std::string_view hint() const { return hint_; }
  std::string_view log_target() const { return log_target_; }
  // Sets the flag; true when it was already set.
  bool mark_reported() { return reported_.exchange(true, std::memory_order_acq_rel); }

 private:
  std::string_view name_;
  std::string_view hint_;
  std::string_view log_target_;
  std::atomic<bool> reported_{false};
};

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
  std::shared_ptr<HttpClient> client;
  std::optional<Degradation> degradation;
};

// Adds the caller's settings to fresh options; applied anew for each build.
using Configure = std::function<void(HttpClientOptions&)>;
// Makes a client of the options: HttpClient::build, or a test's stand-in.
using ClientBuilder = std::function<halyn_core::Result<std::shared_ptr<HttpClient>, HttpError>(HttpClientOptions)>;

halyn_core::Result<DegradedClient, HttpError> build_client_with_degradation(ClientSite& site,
                                                                           const Configure& configure,
                                                                           const ClientBuilder& builder = {});

// Writes the WARN event (the site's log target, message the note's display
// text, field `site`) unless the site already reported one.
void report(ClientSite& site, const Degradation& degradation);

}  // namespace halyn_http
