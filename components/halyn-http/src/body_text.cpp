#include "halyn/http/body_text.hpp"

#include <iconv.h>

#include <cerrno>
#include <cstddef>
#include <memory>

#include "halyn/core/text.hpp"

namespace halyn_http {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool is_utf8_name(std::string_view charset) { return charset == "utf-8" || charset == "utf8"; }

// Bytes of the encoding's code unit: where a converter that refuses a
// sequence resumes, so that a bad unit of UTF-16 does not shift the rest.
std::size_t code_unit_bytes(std::string_view charset) {
  if (charset.starts_with("utf-16") || charset.starts_with("utf16") || charset.starts_with("ucs-2")) return 2;
  if (charset.starts_with("utf-32") || charset.starts_with("utf32") || charset.starts_with("ucs-4")) return 4;
  return 1;
}

struct IconvCloser {
  void operator()(iconv_t* cd) const {
    iconv_close(*cd);
    delete cd;
  }
};

// Appends the UTF-8 of `size` bytes of big-endian 32-bit units. iconv lets
// through what UTF-8 does not have (UCS-4 units up to 31 bits, surrogates,
// the 5-byte forms of a UTF-8 alias), and each such unit becomes U+FFFD here,
// so the text is well-formed whatever the converter wrote.
void append_units(std::string& out, const char* units, std::size_t size) {
  for (std::size_t i = 0; i + 4 <= size; i += 4) {
    char32_t unit = 0;
    for (std::size_t k = 0; k < 4; ++k) unit = unit << 8 | static_cast<unsigned char>(units[i + k]);
    halyn_core::append_utf8(out, halyn_core::is_scalar_value(unit) ? unit : U'\uFFFD');
  }
}

// `bytes` in `charset` converted to UTF-8, or none when iconv does not know
// the charset.
std::optional<std::string> convert(std::string_view bytes, const std::string& charset) {
  iconv_t opened = iconv_open("UCS-4BE", charset.c_str());
  if (opened == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::unique_ptr<iconv_t, IconvCloser> cd(new iconv_t(opened));
  const std::size_t unit = code_unit_bytes(charset);

  std::string out;
  char buffer[4096];
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* to = buffer;
    std::size_t to_left = sizeof buffer;
    const std::size_t done = iconv(*cd, &in, &in_left, &to, &to_left);
    const int failure = errno;
    append_units(out, buffer, static_cast<std::size_t>(to - buffer));
    if (done != static_cast<std::size_t>(-1)) break;
    if (failure == E2BIG) continue;
    // EILSEQ (a sequence the encoding does not have) or EINVAL (one cut
    // off at the end): one replacement for the unit, then go on after it.
    out += kReplacement;
    const std::size_t skip = in_left < unit ? in_left : unit;
    in += skip;
    in_left -= skip;
  }
  char* to = buffer;
  std::size_t to_left = sizeof buffer;
  iconv(*cd, nullptr, nullptr, &to, &to_left);
  append_units(out, buffer, static_cast<std::size_t>(to - buffer));
  return out;
}

}  // namespace

std::optional<std::string> content_type_charset(std::string_view content_type) {
  std::size_t at = content_type.find(';');
  while (at != std::string_view::npos) {
    std::string_view rest = content_type.substr(at + 1);
    const std::size_t next = rest.find(';');
    std::string_view parameter = trim_ows(rest.substr(0, next));
    at = next == std::string_view::npos ? next : at + 1 + next;
    const std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos ||
        !halyn_core::ascii_iequals(trim_ows(parameter.substr(0, equals)), "charset")) {
      continue;
    }
    std::string_view value = trim_ows(parameter.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.empty()) return std::nullopt;
    return halyn_core::ascii_lower(value);
  }
  return std::nullopt;
}

namespace {

struct Encoding {
  std::size_t mark = 0;  // bytes of the byte-order mark that named it
  std::string charset;
};

Encoding encoding_of(std::string_view bytes, std::optional<std::string_view> content_type) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return {3, "utf-8"};
  if (bytes.starts_with("\xFF\xFE")) return {2, "utf-16le"};
  if (bytes.starts_with("\xFE\xFF")) return {2, "utf-16be"};
  std::optional<std::string> charset = content_type ? content_type_charset(*content_type) : std::nullopt;
  return {0, charset.value_or("utf-8")};
}

// `bytes` converted from `charset`; none when they are to be read as UTF-8
// (the charset is UTF-8, or one the converter does not know).
std::optional<std::string> converted(std::string_view bytes, const std::string& charset) {
  if (is_utf8_name(charset)) return std::nullopt;
  return convert(bytes, charset);
}

}  // namespace

std::string decode_body_text(std::string_view bytes, std::optional<std::string_view> content_type) {
  const Encoding encoding = encoding_of(bytes, content_type);
  bytes.remove_prefix(encoding.mark);
  if (auto text = converted(bytes, encoding.charset)) return std::move(*text);
  return halyn_core::to_utf8_lossy(bytes);
}

std::string decode_body_text(std::string&& bytes, std::optional<std::string_view> content_type) {
  const Encoding encoding = encoding_of(bytes, content_type);
  if (auto text = converted(std::string_view(bytes).substr(encoding.mark), encoding.charset)) return std::move(*text);
  bytes.erase(0, encoding.mark);
  return halyn_core::into_utf8_lossy(std::move(bytes));
}

std::string body_text(const HttpResponse& response) {
  return decode_body_text(response.body, response.header("content-type"));
}

}  // namespace halyn_http
