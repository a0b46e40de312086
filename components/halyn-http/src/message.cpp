#include "halyn/http/message.hpp"

#include "halyn/core/text.hpp"
#include "halyn/core/url.hpp"

namespace halyn_http {

namespace {
// The mark of every redacted text, a secret's included.
constexpr std::string_view kRedacted = halyn_core::SecretText::kRedacted;
}  // namespace

const std::string& HttpRequestHeader::wire_value() const {
  if (const auto* secret = std::get_if<halyn_core::SecretText>(&value)) return secret->reveal();
  return std::get<std::string>(value);
}

HttpRequest& HttpRequest::header(std::string name, std::string value) {
  headers.push_back({std::move(name), std::move(value)});
  return *this;
}

HttpRequest& HttpRequest::secret_header(std::string name, halyn_core::SecretText value) {
  headers.push_back({std::move(name), std::move(value)});
  return *this;
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (halyn_core::ascii_iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::string redacted_url(std::string_view url) {
  auto parsed = halyn_core::parse_absolute_url(url);
  if (!parsed) return "[unparsable URL]";
  return redacted_url(*parsed);
}

std::string redacted_url(const halyn_core::ParsedUrl& url) {
  const halyn_core::ParsedUrl* parsed = &url;
  std::string out = parsed->scheme + ":";
  if (parsed->host) {
    out += "//";
    // A user name can be a token as well as a password can.
    if (!parsed->username.empty() || !parsed->password.empty()) {
      out += kRedacted;
      out += '@';
    }
    out += *parsed->host;
    if (parsed->port) out += ":" + std::to_string(*parsed->port);
  }
  out += parsed->path;
  if (parsed->query) {
    out += '?';
    std::string_view query = *parsed->query;
    bool first = true;
    while (true) {
      auto amp = query.find('&');
      std::string_view pair = query.substr(0, amp);
      if (!first) out += '&';
      first = false;
      auto eq = pair.find('=');
      out += pair.substr(0, eq);
      if (eq != std::string_view::npos) {
        out += '=';
        out += kRedacted;
      }
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  return out;
}

}  // namespace halyn_http
