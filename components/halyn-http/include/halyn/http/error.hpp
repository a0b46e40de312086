// Why an HTTP request failed.
//
// Every text names the request by its redacted URL (see `redacted_url`) and
// never carries a header value; a peer's own reason (the TLS library's, the
// resolver's) is quoted where it helps the reader.
#pragma once

#include <string_view>

#include "halyn/core/error.hpp"
#include "halyn/core/failure_class.hpp"

namespace halyn_http {

enum class HttpErrc {
  invalid_request,      // the request itself is malformed (URL, method, header)
  unresolved,           // the host name did not resolve
  connect_failed,       // no connection could be opened
  tls_failed,           // the TLS handshake or the peer's certificate failed
  connect_deadline,     // connecting (TLS included) took longer than allowed
  first_byte_deadline,  // the request was sent, no answer came in time
  idle_deadline,        // the answer stalled between two pieces of it
  total_deadline,       // the whole exchange took longer than allowed
  body_too_large,       // the answer's body went over the request's cap
  transfer_cut,         // the connection broke in the middle of the exchange
  bad_response,         // the peer's answer is not well-formed HTTP
  too_many_redirects,   // following redirects went past the request's limit
  cancelled,            // the caller cancelled or dropped the request
  internal,             // the HTTP library failed on its own
};

constexpr std::string_view error_format(HttpErrc e) {
  switch (e) {
    case HttpErrc::invalid_request: return "invalid HTTP request: {}";
    case HttpErrc::unresolved: return "couldn't resolve host of {}: {}";
    case HttpErrc::connect_failed: return "couldn't connect to {}: {}";
    case HttpErrc::tls_failed: return "TLS failure with {}: {}";
    case HttpErrc::connect_deadline: return "connecting to {} took longer than {} ms";
    case HttpErrc::first_byte_deadline: return "no response from {} within {} ms";
    case HttpErrc::idle_deadline: return "response from {} stalled for {} ms";
    case HttpErrc::total_deadline: return "request to {} took longer than {} ms";
    case HttpErrc::body_too_large: return "response body from {} is over the cap of {} bytes";
    case HttpErrc::transfer_cut: return "transfer with {} cut: {}";
    case HttpErrc::bad_response: return "malformed response from {}: {}";
    case HttpErrc::too_many_redirects: return "more than {} redirects from {}";
    case HttpErrc::cancelled: return "request to {} cancelled";
    case HttpErrc::internal: return "HTTP client failure: {}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(HttpErrc e) {
  using halyn_core::FailureClass;
  switch (e) {
    case HttpErrc::invalid_request:
    case HttpErrc::too_many_redirects: return FailureClass::invalid_input;
    case HttpErrc::unresolved:
    case HttpErrc::connect_failed:
    case HttpErrc::tls_failed:
    case HttpErrc::transfer_cut:
    case HttpErrc::bad_response: return FailureClass::unavailable;
    case HttpErrc::connect_deadline:
    case HttpErrc::first_byte_deadline:
    case HttpErrc::idle_deadline:
    case HttpErrc::total_deadline: return FailureClass::deadline_exceeded;
    case HttpErrc::body_too_large: return FailureClass::resource_exhausted;
    case HttpErrc::cancelled: return FailureClass::cancelled;
    case HttpErrc::internal: return FailureClass::internal;
  }
  return FailureClass::internal;
}

using HttpError = halyn_core::Error<HttpErrc>;

}  // namespace halyn_http
