#include <utility>

#include "halyn/proto/daemon.hpp"

#include <algorithm>
#include <optional>

#include <boost/asio/ip/address.hpp>

#include "halyn/proto/text.hpp"

namespace halyn_proto {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower(x) == lower(y);
         });
}

bool valid_scheme(std::string_view scheme) {
  if (scheme.empty() || !is_alpha(scheme.front())) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
  });
}

// Characters an authority may hold: unreserved, sub-delims, "%", ":", "@", "[", "]".
bool valid_authority(std::string_view authority) {
  constexpr std::string_view extra = "-._~!$&'()*+,;=%:@[]";
  return std::all_of(authority.begin(), authority.end(), [&](char c) {
    return is_alpha(c) || is_digit(c) || extra.find(c) != std::string_view::npos;
  });
}

struct Uri {
  std::string_view scheme;     // empty for the authority-only form "host:port"
  std::string_view host;       // as written, brackets included
  std::string_view port;       // empty when none
  std::string_view remainder;  // path, query and fragment
};

// A URI with a non-empty authority, or none.
std::optional<Uri> parse_uri(std::string_view text) {
  Uri uri;
  std::string_view rest = text;
  if (auto sep = text.find("://"); sep != std::string_view::npos) {
    uri.scheme = text.substr(0, sep);
    if (!valid_scheme(uri.scheme)) return std::nullopt;
    rest = text.substr(sep + 3);
  } else if (text.find_first_of("/?#") != std::string_view::npos) {
    return std::nullopt;  // a path or a relative reference: no authority
  }
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  uri.remainder = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (authority.empty() || !valid_authority(authority)) return std::nullopt;
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view port_part;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    uri.host = authority.substr(0, close + 1);
    port_part = authority.substr(close + 1);
    if (!port_part.empty() && port_part.front() != ':') return std::nullopt;
  } else {
    auto colon = authority.rfind(':');
    uri.host = authority.substr(0, colon);
    port_part = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }
  if (!port_part.empty()) {
    uri.port = port_part.substr(1);
    if (!std::all_of(uri.port.begin(), uri.port.end(), is_digit)) return std::nullopt;
  }
  if (uri.host.empty()) return std::nullopt;
  return uri;
}

std::string_view strip_brackets(std::string_view host) {
  while (host.starts_with('[')) host.remove_prefix(1);
  while (host.ends_with(']')) host.remove_suffix(1);
  return host;
}

}  // namespace

std::string daemon_ws_url() { return env_text("HALYN_DAEMON_URL").value_or(std::string(kDefaultDaemonUrl)); }

halyn_core::Result<WsUrl, ProtoError> parse_ws_url(std::string_view url) {
  auto uri = parse_uri(url);
  if (!uri) return halyn_core::fail(ProtoErrc::url_without_host);
  WsUrl parsed;
  if (equals_ignoring_case(uri->scheme, "wss")) {
    parsed.secure = true;
  } else if (!equals_ignoring_case(uri->scheme, "ws")) {
    return halyn_core::fail(ProtoErrc::url_scheme, uri->scheme);
  }
  parsed.host = std::string(strip_brackets(uri->host));
  parsed.port = uri->port.empty() ? (parsed.secure ? "443" : "80") : std::string(uri->port);
  std::string_view target = uri->remainder.substr(0, uri->remainder.find('#'));
  parsed.target = target.empty() || target.front() != '/' ? "/" + std::string(target) : std::string(target);
  return parsed;
}

bool is_loopback_ws_url(std::string_view url) {
  auto uri = parse_uri(url);
  if (!uri) return false;
  if (equals_ignoring_case(uri->host, "localhost")) return true;
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(std::string(strip_brackets(uri->host)), ec);
  if (ec) return false;
  if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
  return address.to_v6() == boost::asio::ip::address_v6::loopback();
}

}  // namespace halyn_proto
