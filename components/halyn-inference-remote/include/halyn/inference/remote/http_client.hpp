// The HTTP client of the remote inference backend.
//
// Redirects are not followed (a redirect answer reaches the caller like any
// other), connecting may take 10 seconds and a whole request 300 (a request
// may set its own total, which replaces it); no User-Agent is sent. The
// client is built through halyn-http's degradation: a broken
// certificate store gives a client with fewer roots and its note, never a
// failure; only a client that cannot be built even without any built-in root
// is an error.
#pragma once

#include <chrono>

#include "halyn/core/error.hpp"
#include "halyn/http/client.hpp"
#include "halyn/http/degraded_client.hpp"
#include "halyn/inference/error.hpp"

namespace halyn_inference::remote {

inline constexpr std::chrono::seconds kClientConnectTimeout{10};
inline constexpr std::chrono::seconds kClientRequestTimeout{300};

// "remote inference backend", with its hint; one per process.
halyn_http::ClientSite& remote_backend_site();

void remote_backend_settings(halyn_http::HttpClientOptions& options);

// The remote backend's client, with its note, at the site "remote
// inference backend"; a failed last build is `client_build_failure`.
halyn_core::Result<halyn_http::DegradedClient, InferenceError> build_remote_http_client(
    const halyn_http::ClientBuilder& builder = {});

}  // namespace halyn_inference::remote
