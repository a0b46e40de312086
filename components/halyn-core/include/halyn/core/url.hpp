// Absolute-URL parsing by the rules of the WHATWG URL Standard.
//
// The one URL parser of the runtime: credential authorities and daemon
// addresses are read with it. Absolute URLs only, without a base URL and
// without a state override. Within that scope the result follows the
// standard (scheme and special-host lower-casing, percent-encoding of user
// info, path, query and fragment, dot segments, the IPv4 number forms such as
// "127.1" and "0x7f.0.0.1", bracketed IPv6, default ports left out, domain to
// ASCII by UTS #46). Validation errors that the standard does not treat as
// failures are not reported.
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halyn_core {

struct ParsedUrl {
  std::string scheme;  // lower-cased, without ":"
  std::string username;
  std::string password;
  // Serialised: a domain, a dotted IPv4 address, a bracketed IPv6 address or
  // an opaque host; the empty text for "file" URLs without a host. None when
  // the URL has no authority at all.
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::string path;                   // serialised
  std::optional<std::string> query;   // without "?"; present (maybe empty) after a "?"
  std::optional<std::string> fragment;

  // The URL serialiser's text ("href").
  std::string serialize() const;
};

// None when the standard's basic URL parser returns failure for `input`.
std::optional<ParsedUrl> parse_absolute_url(std::string_view input);

// True when `host`, as the parser serialises it, is an IPv4 address in
// 127.0.0.0/8. Every IPv4 form ("127.1", "0x7f.0.0.1") arrives here dotted.
bool is_loopback_ipv4(std::string_view host);

// True when `url` names this machine: its host is "localhost" or a loopback
// IPv4 address. The one rule by which plain http is allowed (a bracketed IPv6
// host such as "[::1]" is not an IP address text here, so it does not count).
bool is_local_host(const ParsedUrl& url);

}  // namespace halyn_core
