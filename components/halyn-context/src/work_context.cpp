#include "halyn/context/work_context.hpp"

#include <algorithm>
#include <cstdint>

#include "halyn/core/text.hpp"
#include "halyn/core/url.hpp"

namespace halyn_context {
namespace {

constexpr std::size_t kMaxIdBytes = 256;

// True when the text begins or ends with a Unicode White_Space character, so
// that trimming would change it. Ill-formed UTF-8 counts as text.
bool has_surrounding_white_space(std::string_view text) {
  return halyn_core::trim_whitespace(text).size() != text.size();
}

}  // namespace

bool validate_organization_id(std::string_view id) {
  return !id.empty() && id.size() <= kMaxIdBytes && std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

halyn_core::Result<void, ContextError> WorkContext::validate() const {
  auto url = halyn_core::parse_absolute_url(api_base);
  if (!url) return halyn_core::fail(ContextErrc::invalid_authority);

  bool canonical_authority = (url->scheme == "https" || (url->scheme == "http" && halyn_core::is_local_host(*url))) &&
                             url->username.empty() && url->password.empty() && !url->query &&
                             !url->fragment && !api_base.ends_with('/');
  bool canonical_account = !account_id.empty() && account_id.size() <= kMaxIdBytes &&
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
