// The records of one HTTP exchange: what is sent and what comes back.
//
// Header order is kept both ways, and repeated names stay separate entries.
// A request header whose value is a secret (a bearer token, an API key) holds
// a `SecretText`: it is revealed only into the request on the wire, never
// into an error or a log line, and it is dropped when a followed redirect
// leaves the request's origin.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "halyn/core/secret_text.hpp"

namespace halyn_core {
struct ParsedUrl;
}  // namespace halyn_core

namespace halyn_http {

struct HttpRequestHeader {
  std::string name;
  std::variant<std::string, halyn_core::SecretText> value;

  bool secret() const { return std::holds_alternative<halyn_core::SecretText>(value); }
  // The value as it goes on the wire; a secret's is revealed.
  const std::string& wire_value() const;
};

struct HttpHeader {
  std::string name;
  std::string value;
  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

// How long each phase of an exchange may take; an unset phase is unbounded.
struct HttpDeadlines {
  // Opening the connection, the TLS handshake included. A reused connection
  // skips this phase.
  std::optional<std::chrono::milliseconds> connect;
  // From the request being sent to the first byte of the answer.
  std::optional<std::chrono::milliseconds> first_byte;
  // Between two pieces of the answer once it started (a consumer that holds
  // a streamed body back does not count against it).
  std::optional<std::chrono::milliseconds> idle;
  // The whole exchange, followed redirects included.
  std::optional<std::chrono::milliseconds> total;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpRequestHeader> headers;
  std::string body;
  HttpDeadlines deadlines;
  // Redirects are answers, not followed, unless this is set; then at most
  // `max_redirects` are followed and one more fails with too_many_redirects.
  bool follow_redirects = false;
  int max_redirects = 10;
  // The answer's body may hold at most this many bytes (a streamed body
  // included); more fails with body_too_large, at once when the answer's
  // Content-Length says more, before any of the body is read.
  std::optional<std::uint64_t> max_response_bytes;

  HttpRequest& header(std::string name, std::string value);
  HttpRequest& secret_header(std::string name, halyn_core::SecretText value);
};

struct HttpResponse {
  int status = 0;
  std::string reason;  // from the status table (status.hpp), not the wire
  std::vector<HttpHeader> headers;
  std::string body;  // empty for a streamed body
  std::string url;   // where the answer came from, after followed redirects

  // The first header of that name (names compare without case), if any.
  std::optional<std::string_view> header(std::string_view name) const;
};

// `url` with the password of its user part and every query value replaced
// by "[REDACTED]" and its fragment left out: the form of a URL in errors and
// log lines. Text that does not parse as a URL is written "[unparsable URL]".
std::string redacted_url(std::string_view url);
// The same of a URL already parsed.
std::string redacted_url(const halyn_core::ParsedUrl& url);

}  // namespace halyn_http
