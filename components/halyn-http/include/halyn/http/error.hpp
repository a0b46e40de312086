// Why an HTTP request failed.
//
// Every text names the request by its redacted URL (see `redacted_url`) and
// never carries a header value; a peer's own reason (the TLS library's, the
// resolver's) is quoted where it helps the reader.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
  sink_failed,          // what takes the body could not take more of it
  transfer_cut,         // the connection broke in the middle of the exchange
  bad_response,         // the peer's answer is not well-formed HTTP
  too_many_redirects,   // following redirects went past the request's limit
  cancelled,            // the caller cancelled or dropped the request
  internal,             // the HTTP library failed on its own
  build_failed,         // a client could not be built (its trusted roots)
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
    case HttpErrc::sink_failed: return "response body from {} could not be taken: {}";
    case HttpErrc::transfer_cut: return "transfer with {} cut: {}";
    case HttpErrc::bad_response: return "malformed response from {}: {}";
    case HttpErrc::too_many_redirects: return "more than {} redirects from {}";
    case HttpErrc::cancelled: return "request to {} cancelled";
    case HttpErrc::internal: return "HTTP client failure: {}";
    case HttpErrc::build_failed: return "couldn't build the HTTP client: {}";
  }
  return "";
}

// The reason `sink_failed` gives when memory for the body ran out.
inline constexpr std::string_view kOutOfMemory = "out of memory";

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
    case HttpErrc::body_too_large:
    case HttpErrc::sink_failed: return FailureClass::resource_exhausted;
    case HttpErrc::cancelled: return FailureClass::cancelled;
    case HttpErrc::internal: return FailureClass::internal;
    case HttpErrc::build_failed: return FailureClass::unavailable;
  }
  return FailureClass::internal;
}

// What went wrong, as retry decisions need it: while sending the request or
// connecting (`request`), reading the body (`body`), decoding it (`decode`),
// upgrading the connection (`upgrade`), building the request or the client
// (`builder`), following redirects (`redirect`), or an error status the
// caller asked to fail on (`status`). Sending, reading, decoding and upgrade
// failures are worth another attempt; the other three are not. A body that
// could not be held (its failure class `resource_exhausted`) is a reading
// failure all the same, but would fail the same way again: no attempt is
// worth making after it.
enum class HttpErrorClass { request, body, decode, upgrade, builder, redirect, status };

constexpr HttpErrorClass error_class(HttpErrc e) {
  switch (e) {
    case HttpErrc::invalid_request:
    case HttpErrc::build_failed: return HttpErrorClass::builder;
    case HttpErrc::too_many_redirects: return HttpErrorClass::redirect;
    case HttpErrc::idle_deadline:
    case HttpErrc::body_too_large:
    case HttpErrc::sink_failed: return HttpErrorClass::body;
    case HttpErrc::bad_response: return HttpErrorClass::decode;
    case HttpErrc::unresolved:
    case HttpErrc::connect_failed:
    case HttpErrc::tls_failed:
    case HttpErrc::connect_deadline:
    case HttpErrc::first_byte_deadline:
    case HttpErrc::total_deadline:
    case HttpErrc::transfer_cut:
    case HttpErrc::cancelled:
    case HttpErrc::internal: return HttpErrorClass::request;
  }
  return HttpErrorClass::request;
}

// No connection could be opened to the peer (its name, the connection, the
// TLS handshake with its certificate check, or the connect deadline).
constexpr bool is_connect(HttpErrc e) {
  return e == HttpErrc::unresolved || e == HttpErrc::connect_failed || e == HttpErrc::tls_failed ||
         e == HttpErrc::connect_deadline;
}

// A deadline of the exchange ran out.
constexpr bool is_timeout(HttpErrc e) {
  return e == HttpErrc::connect_deadline || e == HttpErrc::first_byte_deadline || e == HttpErrc::idle_deadline ||
         e == HttpErrc::total_deadline;
}

struct HttpError : halyn_core::Error<HttpErrc> {
  HttpError() = default;
  HttpError(halyn_core::Error<HttpErrc> error) : halyn_core::Error<HttpErrc>(std::move(error)) {}
  HttpError(HttpErrc kind, std::string text) : halyn_core::Error<HttpErrc>(kind, std::move(text)) {}

  // The texts of what lies underneath, nearest first: the transfer library's
  // account of the failure, then its description of the failure's code. A
  // cause may repeat the end of the text above it (callers that write the
  // chain leave such a repeat out). Never holds a header value.
  std::vector<std::string> causes;

  friend bool operator==(const HttpError&, const HttpError&) = default;
};

}  // namespace halyn_http
