#include "halyn/inference/remote/redaction.hpp"
#include "halyn/core/text.hpp"

#include <array>


namespace halyn_inference::remote {
namespace {

constexpr std::array<std::string_view, 9> kKeyLikeNames = {"key",    "api_key", "apikey",    "access_token", "token",
                                                           "password", "secret", "signature", "sig"};

// True when a white-space character (Unicode's White_Space property) starts at `i`.
bool space_at(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
  unsigned c0 = byte(i);
  if (c0 == ' ' || (c0 >= 0x09 && c0 <= 0x0d)) return true;
  if (c0 == 0xc2) return byte(i + 1) == 0x85 || byte(i + 1) == 0xa0;
  if (c0 == 0xe1) return byte(i + 1) == 0x9a && byte(i + 2) == 0x80;
  if (c0 == 0xe2) {
    unsigned c1 = byte(i + 1), c2 = byte(i + 2);
    if (c1 == 0x80) return (c2 >= 0x80 && c2 <= 0x8a) || c2 == 0xa8 || c2 == 0xa9 || c2 == 0xaf;
    return c1 == 0x81 && c2 == 0x9f;
  }
  return c0 == 0xe3 && byte(i + 1) == 0x80 && byte(i + 2) == 0x80;
}

// The end of the URL authority that starts at `from`.
std::size_t authority_end(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    char c = text[i];
    if (space_at(text, i) || c == '/' || c == '?' || c == '#' || c == ')') return i;
  }
  return text.size();
}

}  // namespace

std::string redact_url_credentials(std::string_view text) {
  std::string lower = halyn_core::ascii_lower(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (i >= 3 && text.substr(i - 3, 3) == "://") {
      std::size_t end = authority_end(text, i);
      auto at = text.substr(i, end - i).rfind('@');
      if (at != std::string_view::npos) {
        out += "REDACTED@";
        i += at + 1;
        continue;
      }
    }
    if (i == 0 || text[i - 1] == '?' || text[i - 1] == '&') {
      bool redacted = false;
      for (auto name : kKeyLikeNames) {
        std::string_view rest = std::string_view(lower).substr(i);
        if (rest.size() > name.size() && rest.substr(0, name.size()) == name && rest[name.size()] == '=') {
          out.append(text.substr(i, name.size() + 1));
          out += "REDACTED";
          i += name.size() + 1;
          while (i < text.size() && text[i] != '&' && text[i] != ')' && !space_at(text, i)) ++i;
          redacted = true;
          break;
        }
      }
      if (redacted) continue;
    }
    out += text[i];
    ++i;
  }
  return out;
}

}  // namespace halyn_inference::remote
