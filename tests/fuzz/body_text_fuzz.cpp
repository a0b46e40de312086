// Whatever the bytes and whatever charset they claim, a decoded body is
// well-formed UTF-8.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "halyn/core/text.hpp"
#include "halyn/http/body_text.hpp"

namespace {

// Charsets with units of every width, stateful ones among them.
constexpr std::string_view kCharsets[] = {
    "utf-8",    "iso-8859-1", "windows-1252", "us-ascii", "utf-16",    "utf-16le",   "utf-16be",
    "ucs-2",    "utf-32",     "utf-32le",     "utf-32be", "ucs-4",     "ucs-4le",    "iso-10646",
    "wchar_t",  "utf-7",      "shift_jis",    "euc-jp",   "iso-2022-jp", "gb18030",  "big5",
    "koi8-r",   "iso-10646/utf8/",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte picks the Content-Type: a charset of the list, none, or
  // (past the list) the rest of the input up to a line feed.
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t pick = data[0];
  std::optional<std::string> content_type;
  if (pick < std::size(kCharsets)) {
    content_type = "text/plain; charset=" + std::string(kCharsets[pick]);
  } else if (pick >= 0x80) {
    const std::size_t end = rest.find('\n');
    content_type = std::string(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  const std::string text = halyn_http::decode_body_text(rest, content_type);
  if (!halyn_core::is_utf8(text)) __builtin_trap();
  return 0;
}
