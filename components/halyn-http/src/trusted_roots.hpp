// The certificate authorities of one client, loaded and checked when the
// client is built and shared by all its connections.
//
// Sources (TlsRootSources in client.hpp):
// - the system's store: OpenSSL's default verify paths, so `SSL_CERT_FILE`
//   and `SSL_CERT_DIR` apply. The file must parse and hold at least one
//   certificate; a directory (looked up by subject hash, as OpenSSL does) must
//   exist when it is named. Without either there is no store to load.
// - the bundled public CA bundle: Debian's ca-certificates bundle as it was
//   when this library was built (bundled_roots.cpp), checked once per process.
// Either failure is a build error; nothing is trusted silently in its place.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/x509.h>

#include "halyn/http/client.hpp"
#include "halyn/http/error.hpp"

namespace halyn_http::detail {

// The bytes of the bundled CA bundle (PEM).
std::string_view bundled_roots_pem();

class TrustedRoots {
 public:
  // Holds every root the enabled `sources` give (none when `builtin` is off).
  static halyn_core::Result<std::shared_ptr<const TrustedRoots>, HttpError> load(const TlsRootSources& sources);
  // Trusts nothing: every certificate check fails.
  static std::shared_ptr<const TrustedRoots> none();

  ~TrustedRoots();
  TrustedRoots(const TrustedRoots&) = delete;
  TrustedRoots& operator=(const TrustedRoots&) = delete;

  // Installs the roots into a TLS context that is being set up (libcurl's
  // CURLOPT_SSL_CTX_FUNCTION). The store is shared, not copied.
  void install(void* ssl_ctx) const;

 private:
  explicit TrustedRoots(X509_STORE* store) : store_(store) {}
  X509_STORE* store_;
};

}  // namespace halyn_http::detail
