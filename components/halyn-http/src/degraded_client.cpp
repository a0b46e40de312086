#include "halyn/http/degraded_client.hpp"

#include <fmt/format.h>

#include "halyn/core/log.hpp"

namespace halyn_http {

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
  halyn_core::log::warn(site.log_target(), degradation.display(), {{"site", std::string(site.name())}});
}

halyn_core::Result<DegradedClient, HttpError> build_client_with_degradation(ClientSite& site,
                                                                           const Configure& configure,
                                                                           const ClientBuilder& builder) {
  const ClientBuilder& build = builder ? builder : ClientBuilder(&HttpClient::build);
  auto attempt = [&](TlsRootSources roots) {
    HttpClientOptions options;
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

}  // namespace halyn_http
