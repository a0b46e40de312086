// The quoted form of a text and the character cut; see text.hpp.
#include <algorithm>
#include <cstdint>
#include <iterator>

#include <fmt/format.h>

#include "halyn/core/text.hpp"

namespace halyn_core {
namespace {

// The control characters (general category Cc): C0, DEL and C1.
constexpr bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The code points shown as \u{..} when invisible characters are escaped:
// controls, and the invisible format and separator characters.
bool shown_escaped(char32_t c) {
  return is_control(c) || c == 0xAD || c == 0x61C || c == 0x180E ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
         c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

// The escape of `c` that every form shares, or none.
const char* common_escape(char32_t c) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: return nullptr;
  }
}

void append_escaped(std::string& out, char32_t c) {
  fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
}

}  // namespace

void append_debug_quoted(std::string& out, std::string_view text, DebugQuoteOptions options) {
  out += '"';
  for (std::size_t pos = 0, len = 1; pos < text.size(); pos += len) {
    // An ill-formed subpart decodes as U+FFFD, which no form escapes, so
    // its bytes are kept as they are.
    const char32_t c = decode_utf8_at(text, pos, len);
    if (const char* escape = common_escape(c)) {
      out += escape;
    } else if (c == 0 && options.nul_as_backslash_zero) {
      out += "\\0";
    } else if (options.escape_invisible ? shown_escaped(c) : is_control(c)) {
      append_escaped(out, c);
    } else {
      out.append(text.substr(pos, len));
    }
  }
  out += '"';
}

std::string debug_quoted(std::string_view text, DebugQuoteOptions options) {
  std::string out;
  out.reserve(text.size() + 2);
  append_debug_quoted(out, text, options);
  return out;
}

std::string debug_quoted_list(std::span<const std::string> texts, DebugQuoteOptions options) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ", ";
    append_debug_quoted(out, texts[i], options);
  }
  out += ']';
  return out;
}

std::string_view leading_characters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) {
    std::size_t length = 1;
    decode_utf8_at(text, at, length);
    at += length;
  }
  return text.substr(0, at);
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string shell_quoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::string shell_word(std::string_view text) {
  const bool bare = !text.empty() && std::ranges::all_of(text, [](char c) {
    return is_ascii_alnum(c) || c == '-' || c == '.' || c == '/' || c == ':' || c == '=' || c == '_';
  });
  if (bare) return std::string(text);
  return shell_quoted(text);
}

}  // namespace halyn_core
