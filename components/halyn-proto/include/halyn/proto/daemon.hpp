// Where the daemon is and how to reach it: its URL and the connect deadline.
//
// Pure functions apart from reading HALYN_DAEMON_URL at each call.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "halyn/proto/error.hpp"

namespace halyn_proto {

inline constexpr std::string_view kDefaultDaemonUrl = "ws://127.0.0.1:9100";

// HALYN_DAEMON_URL verbatim (not trimmed, not checked; a value that is not
// UTF-8 counts as unset), else kDefaultDaemonUrl.
std::string daemon_ws_url();

// Covers the TCP connection, TLS and the WebSocket upgrade together.
inline constexpr std::chrono::milliseconds connect_deadline() { return std::chrono::seconds(5); }

// A daemon URL split for connecting.
struct WsUrl {
  bool secure = false;  // "wss": TLS
  std::string host;     // without the brackets of an IPv6 literal
  std::string port;     // explicit, or 80 / 443
  std::string target;   // path and query, "/" when empty
};

// Accepts "ws" and "wss" URLs (scheme in any letter case) with a host, read
// by the URL standard (halyn/core/url.hpp): the host comes out lower-cased
// and IPv4 forms dotted, the target percent-encoded. A URL with blanks or
// control characters around it or a tab or line break inside is refused.
// Fails with `url_without_host` or `url_scheme` (the scheme as written).
halyn_core::Result<WsUrl, ProtoError> parse_ws_url(std::string_view url);

// True when `url` (or "ws://" + `url` for the authority-only form
// "host:port") reads as a URL whose host is "localhost" (any letter case),
// the IPv6 address ::1, or an IPv4 address 127.x.y.z written as four decimal
// numbers: a shortened or hexadecimal form such as "127.1" is not trusted as
// loopback, although it reaches the same address.
bool is_loopback_ws_url(std::string_view url);

}  // namespace halyn_proto
