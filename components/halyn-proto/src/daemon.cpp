#include "halyn/proto/daemon.hpp"

#include <utility>

#include "halyn/core/env.hpp"
#include "halyn/core/text.hpp"
#include "halyn/core/url.hpp"

namespace halyn_proto {
namespace {

// The URL parser forgives what a daemon address must not carry: blanks or
// control characters around it and tabs or line breaks inside it.
bool written_cleanly(std::string_view url) {
  return !url.empty() && static_cast<unsigned char>(url.front()) > ' ' &&
         static_cast<unsigned char>(url.back()) > ' ' && url.find_first_of("\t\n\r") == std::string_view::npos;
}

std::optional<halyn_core::ParsedUrl> parse_cleanly(std::string_view url) {
  if (!written_cleanly(url)) return std::nullopt;
  return halyn_core::parse_absolute_url(url);
}

std::string_view strip_brackets(std::string_view host) {
  if (host.starts_with('[') && host.ends_with(']')) return host.substr(1, host.size() - 2);
  return host;
}

// True when the URL names `host` exactly as the parser serialised it, so an
// IPv4 loopback address counts only when written as four decimal numbers.
bool host_written_as_serialised(std::string_view url, std::string_view host) {
  for (auto at = url.find(host); at != std::string_view::npos; at = url.find(host, at + 1)) {
    const bool opens = at > 0 && (url[at - 1] == '/' || url[at - 1] == '@');
    const auto end = at + host.size();
    const bool closes = end == url.size() || std::string_view(":/?#").find(url[end]) != std::string_view::npos;
    if (opens && closes) return true;
  }
  return false;
}

}  // namespace

std::string daemon_ws_url() {
  return halyn_core::env_text("HALYN_DAEMON_URL").value_or(std::string(kDefaultDaemonUrl));
}

halyn_core::Result<WsUrl, ProtoError> parse_ws_url(std::string_view url) {
  auto parsed = parse_cleanly(url);
  if (!parsed || !parsed->host || parsed->host->empty()) return halyn_core::fail(ProtoErrc::url_without_host);
  WsUrl target;
  if (parsed->scheme == "wss") {
    target.secure = true;
  } else if (parsed->scheme != "ws") {
    return halyn_core::fail(ProtoErrc::url_scheme, url.substr(0, url.find(':')));
  }
  target.host = std::string(strip_brackets(*parsed->host));
  target.port = parsed->port ? std::to_string(*parsed->port) : (target.secure ? "443" : "80");
  target.target = parsed->path.empty() ? "/" : parsed->path;
  if (parsed->query) target.target += "?" + *parsed->query;
  return target;
}

bool is_loopback_ws_url(std::string_view url) {
  std::string with_scheme;
  if (url.find("://") == std::string_view::npos && url.find_first_of("/?#") == std::string_view::npos) {
    with_scheme = "ws://" + std::string(url);  // the authority-only form "host:port"
    url = with_scheme;
  }
  auto parsed = parse_cleanly(url);
  if (!parsed || !parsed->host) return false;
  std::string host = *parsed->host;
  for (char& c : host) c = halyn_core::ascii_lower(c);
  if (host == "localhost" || host == "[::1]") return true;
  return halyn_core::is_loopback_ipv4(host) && host_written_as_serialised(url, host);
}

}  // namespace halyn_proto
