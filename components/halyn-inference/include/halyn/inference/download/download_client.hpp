// The HTTP client of each model download, built through halyn-http's
// degradation (halyn/http/degraded_client.hpp) at the client site "model
// download".
//
// Thread-safety: any thread.
#pragma once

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

// The settings of the client of each model download: the library's defaults
// (no deadlines), redirects followed.
void model_download_settings(halyn_http::HttpClientOptions& options);

// A client for one model download, built anew each time so that a repaired
// store counts at once; the note is dropped after its warning. A failed last
// build is `client_build_failure`.
halyn_core::Result<std::shared_ptr<halyn_http::HttpClient>, InferenceError> model_download_client();

}  // namespace halyn_inference::download
