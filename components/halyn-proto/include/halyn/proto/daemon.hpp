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

// Accepts "ws" and "wss" URLs (scheme in any letter case) with a host.
// Fails with `url_without_host` or `url_scheme`.
halyn_core::Result<WsUrl, ProtoError> parse_ws_url(std::string_view url);

// True when `url` parses as a URI with an authority whose host is
// "localhost" (any letter case), an IPv4 address 127.x.y.z or the IPv6
// address ::1 (brackets around the host are ignored).
bool is_loopback_ws_url(std::string_view url);

}  // namespace halyn_proto
