#include "halyn/core/text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace halyn_core {
namespace {

// What an ill-formed byte decodes as: no code point, so never white space.
constexpr char32_t kIllFormed = 0xFFFFFFFF;

// Decodes the scalar value that starts at byte `i`; `length` receives its byte
// count. Bytes there that are not well-formed UTF-8 give kIllFormed, and
// `length` the length of the maximal ill-formed subpart: the longest run
// that starts a well-formed sequence (the Unicode standard's table of
// well-formed byte sequences), at least one byte. Each lossy conversion
// replaces one such subpart by one U+FFFD.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& length) {
  const auto lead = static_cast<unsigned char>(text[i]);
  length = 1;
  if (lead < 0x80) return lead;
  std::size_t size;
  // The range of the second byte; every later one is 80..BF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return kIllFormed;
  }
  char32_t point = lead & (0x7F >> size);
  for (std::size_t k = 1; k < size; ++k) {
    if (i + k >= text.size()) return kIllFormed;
    const auto next = static_cast<unsigned char>(text[i + k]);
    if (next < low || next > high) return kIllFormed;
    low = 0x80;
    high = 0xBF;
    point = (point << 6) | (next & 0x3F);
    length = k + 1;
  }
  return point;
}

}  // namespace

bool is_scalar_value(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

char32_t decode_utf8_at(std::string_view text, std::size_t i, std::size_t& length) {
  const char32_t point = decode_at(text, i, length);
  return point == kIllFormed ? U'\uFFFD' : point;
}

std::size_t utf8_char_length(std::string_view text, std::size_t i) {
  std::size_t length = 0;
  return decode_at(text, i, length) == kIllFormed ? 0 : length;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_utf8(std::string_view text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  std::size_t length = 0;
  for (std::size_t i = 0; i < text.size(); i += length) {
    // Runs of ASCII, the bulk of most text, pass eight bytes at a time.
    std::uint64_t word = 0;
    if (text.size() - i >= sizeof word) {
      std::memcpy(&word, text.data() + i, sizeof word);
      if ((word & kHighBits) == 0) {
        length = sizeof word;
        continue;
      }
    }
    if (decode_at(text, i, length) == kIllFormed) return false;
  }
  return true;
}

namespace {

// `bytes`, known not to be UTF-8, with each maximal ill-formed subpart
// replaced.
std::string replaced_ill_formed(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t length = 0;
  for (std::size_t i = 0; i < bytes.size(); i += length) append_utf8(out, decode_utf8_at(bytes, i, length));
  return out;
}

}  // namespace

std::string to_utf8_lossy(std::string_view bytes) {
  if (is_utf8(bytes)) return std::string(bytes);
  return replaced_ill_formed(bytes);
}

std::string into_utf8_lossy(std::string bytes) {
  if (is_utf8(bytes)) return bytes;
  return replaced_ill_formed(bytes);
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_whitespace(std::string_view text) {
  std::size_t length = 0;
  while (!text.empty() && is_white_space(decode_at(text, 0, length))) text.remove_prefix(length);
  while (!text.empty()) {
    // Step back to the start of the last code point.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const char32_t last = decode_at(text, start, length);
    if (start + length != text.size() || !is_white_space(last)) break;
    text.remove_suffix(length);
  }
  return text;
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = std::string_view::npos;
  std::size_t length = 0;
  for (std::size_t i = 0; i < text.size(); i += length) {
    const bool blank = is_white_space(decode_at(text, i, length));
    if (blank && start != std::string_view::npos) {
      pieces.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!blank && start == std::string_view::npos) {
      start = i;
    }
  }
  if (start != std::string_view::npos) pieces.push_back(text.substr(start));
  return pieces;
}

bool has_whitespace(std::string_view text) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < text.size(); i += length) {
    if (is_white_space(decode_at(text, i, length))) return true;
  }
  return false;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // An empty `from` would be found at every position without moving on.
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
    out.append(text.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

char* write_hex_text(char* out, std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (const unsigned char byte : bytes) {
    *out++ = kDigits[byte >> 4];
    *out++ = kDigits[byte & 0x0F];
  }
  return out;
}

std::string hex_text(std::span<const unsigned char> bytes) {
  std::string out(2 * bytes.size(), '0');
  write_hex_text(out.data(), bytes);
  return out;
}

std::string hex_text(std::string_view bytes) {
  return hex_text(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

}  // namespace halyn_core
