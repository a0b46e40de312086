#include "halyn/context/work_context.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "whatwg_url.hpp"

namespace halyn_context {
namespace {

constexpr std::size_t MAX_ID_BYTES = 256;

bool is_white_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

// True when the text begins or ends with a Unicode White_Space character, so
// that trimming would change it. Ill-formed UTF-8 counts as text.
bool has_surrounding_white_space(std::string_view text) {
  if (text.empty()) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  UChar32 c;
  int32_t i = 0;
  U8_NEXT(bytes, i, length, c);
  if (is_white_space(c)) return true;
  i = length;
  U8_PREV(bytes, 0, i, c);
  return is_white_space(c);
}

bool is_loopback_ipv4(std::string_view host) {
  // The parser serialises every IPv4 host as four dotted decimal octets.
  return host.starts_with("127.") && std::ranges::count(host, '.') == 3 &&
         std::ranges::all_of(host, [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

}  // namespace

bool validate_organization_id(std::string_view id) {
  return !id.empty() && id.size() <= MAX_ID_BYTES && std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

halyn_core::Result<void, ContextError> WorkContext::validate() const {
  auto url = detail::parse_absolute_url(api_base);
  if (!url) return halyn_core::fail(ContextErrc::invalid_authority);

  // A bracketed IPv6 host is not an IP address text, so http on [::1] is refused.
  bool local_host = url->host && (*url->host == "localhost" || is_loopback_ipv4(*url->host));
  bool canonical_authority = (url->scheme == "https" || (url->scheme == "http" && local_host)) &&
                             url->username.empty() && url->password.empty() && !url->query &&
                             !url->fragment && !api_base.ends_with('/');
  bool canonical_account = !account_id.empty() && account_id.size() <= MAX_ID_BYTES &&
                           !has_surrounding_white_space(account_id);
  if (!canonical_authority || !canonical_account) {
    return halyn_core::fail(ContextErrc::non_canonical_authority);
  }
  if (organization_id && !validate_organization_id(*organization_id)) {
    return halyn_core::fail(ContextErrc::non_canonical_organization);
  }
  return {};
}

}  // namespace halyn_context
