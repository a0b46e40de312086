#include "halyn/http/body_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace body_text_test {

using halyn_http::content_type_charset;
using halyn_http::decode_body_text;

TEST(BodyText, DecodesByByteOrderMarkThenCharsetThenUtf8) {
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::string_view> content_type;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"no content type: UTF-8", "caf\xC3\xA9", std::nullopt, "caf\xC3\xA9"},
      {"latin-1 by its charset", "caf\xE9", "text/plain; charset=iso-8859-1", "caf\xC3\xA9"},
      {"charset quoted, in capitals", "caf\xE9", "text/plain;CHARSET=\"ISO-8859-1\"", "caf\xC3\xA9"},
      {"windows-1252 quotes", "\x93q\x94", "text/plain; charset=windows-1252", "\xE2\x80\x9Cq\xE2\x80\x9D"},
      {"unknown charset: UTF-8", "caf\xC3\xA9", "text/plain; charset=no-such-set", "caf\xC3\xA9"},
      {"empty charset: UTF-8", "ok", "text/plain; charset=", "ok"},
      {"invalid UTF-8 replaced", "a\xFF" "b", "application/json", "a\xEF\xBF\xBD" "b"},
      {"bytes beyond ASCII replaced", "a\xC3\xA9" "b", "text/plain; charset=us-ascii", "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
      {"UTF-8 mark dropped, wins over latin-1", "\xEF\xBB\xBF" "caf\xC3\xA9", "text/plain; charset=iso-8859-1",
       "caf\xC3\xA9"},
      {"UTF-16LE mark", std::string("\xFF\xFE" "h\0i\0", 6), "text/plain; charset=iso-8859-1", "hi"},
      {"UTF-16BE mark", std::string("\xFE\xFF\0h\0i", 6), std::nullopt, "hi"},
      {"UTF-16 lone surrogate replaced", std::string("\xFF\xFE" "\x00\xD8" "a\0", 6), std::nullopt,
       "\xEF\xBF\xBD" "a"},
      {"UTF-16 cut in the middle of a unit", std::string("\xFF\xFE" "a\0b", 5), std::nullopt, "a\xEF\xBF\xBD"},
      {"empty body", "", "text/plain; charset=utf-16", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_body_text(c.bytes, c.content_type), c.text) << c.what;
    EXPECT_EQ(decode_body_text(std::string(c.bytes), c.content_type), c.text) << c.what << ", taken over";
  }
}

// A body read as UTF-8 is not copied: a large one is held once.
TEST(BodyText, AUtf8BodyTakenOverKeepsItsMemory) {
  struct Case {
    const char* what;
    std::string mark;
    std::optional<std::string_view> content_type;
  };
  const std::vector<Case> cases = {
      {"no content type", "", std::nullopt},
      {"a UTF-8 charset", "", "application/json; charset=utf-8"},
      {"an unknown charset", "", "text/plain; charset=no-such-set"},
      {"a UTF-8 mark", "\xEF\xBB\xBF", "text/plain; charset=iso-8859-1"},
  };
  const std::string text(4096, 'x');
  for (const auto& c : cases) {
    std::string body = c.mark + text;
    const char* memory = body.data();
    const std::string decoded = decode_body_text(std::move(body), c.content_type);
    EXPECT_EQ(decoded, text) << c.what;
    EXPECT_EQ(decoded.data(), memory) << c.what;
  }
}

// A 32-bit code unit, big-endian or little-endian.
std::string be32(char32_t unit) {
  return {static_cast<char>(unit >> 24), static_cast<char>(unit >> 16), static_cast<char>(unit >> 8),
          static_cast<char>(unit)};
}
std::string le32(char32_t unit) {
  return {static_cast<char>(unit), static_cast<char>(unit >> 8), static_cast<char>(unit >> 16),
          static_cast<char>(unit >> 24)};
}

// A unit that is no Unicode scalar value is one U+FFFD, although the system's
// converter takes UCS-4 for 31 bits wide and would write it out as bytes that
// are not UTF-8.
TEST(BodyText, AUnitThatIsNoScalarValueIsOneReplacement) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* charset;
    std::string text;
  };
  const std::string bad = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"UCS-4 letters", be32('h') + be32(0xE9), "ucs-4", "h\xC3\xA9"},
      {"UCS-4 largest 31-bit unit", be32('a') + be32(0x7FFFFFFF) + be32('b'), "ucs-4", "a" + bad + "b"},
      {"UCS-4 just past U+10FFFF", be32(0x110000) + be32('b'), "ucs-4", bad + "b"},
      {"UCS-4 U+10FFFF kept", be32(0x10FFFF), "ucs-4", "\xF4\x8F\xBF\xBF"},
      {"UCS-4 32-bit unit", be32(0x80000000) + be32('b'), "ucs-4", bad + "b"},
      {"UCS-4 surrogate", be32(0xD800) + be32('b'), "ucs-4", bad + "b"},
      {"UCS-4 surrogate pair: two units", be32(0xD83D) + be32(0xDE00), "ucs-4", bad + bad},
      {"UCS-4 little-endian, largest unit", le32(0x7FFFFFFF) + le32('b'), "ucs-4le", bad + "b"},
      {"UCS-4 by another name", be32(0x7FFFFFFF) + be32('b'), "iso-10646", bad + "b"},
      {"UCS-4 keeps a leading U+FEFF", be32(0xFEFF) + be32('b'), "ucs-4", "\xEF\xBB\xBF" "b"},
      {"UCS-4 cut in the middle of a unit", be32('a') + std::string("\0\0", 2), "ucs-4", "a" + bad},
      {"UTF-32 mark dropped", be32(0xFEFF) + be32('b'), "utf-32", "b"},
      {"UTF-32 mark, then past U+10FFFF", be32(0xFEFF) + be32(0x110000) + be32('b'), "utf-32", bad + "b"},
      {"UTF-32BE largest 31-bit unit", be32(0x7FFFFFFF) + be32('b'), "utf-32be", bad + "b"},
      {"UTF-32LE surrogate", le32(0xDFFF) + le32('b'), "utf-32le", bad + "b"},
      {"UTF-8 by another name, 5-byte form", "a\xF8\x88\x80\x80\x80" "b", "iso-10646/utf8/", "a" + bad + "b"},
  };
  for (const auto& c : cases) {
    const std::string content_type = std::string("text/plain; charset=") + c.charset;
    EXPECT_EQ(decode_body_text(c.bytes, content_type), c.text) << c.what;
  }
}

TEST(BodyText, ReadsTheCharsetParameter) {
  const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases = {
      {"text/html", std::nullopt},
      {"text/html; charset=UTF-8", "utf-8"},
      {"text/html ; q=1 ; Charset = \"Latin1\" ", "latin1"},
      {"text/html; notcharset=x", std::nullopt},
      {"text/html; charset=\"\"", std::nullopt},
  };
  for (const auto& [value, charset] : cases) EXPECT_EQ(content_type_charset(value), charset) << value;
}

TEST(BodyText, AResponseIsReadByItsContentTypeHeader) {
  halyn_http::HttpResponse response;
  response.status = 200;
  response.headers = {{"Content-Type", "text/plain; charset=iso-8859-1"}};
  response.body = "\xE9t\xE9";
  EXPECT_EQ(halyn_http::body_text(response), "\xC3\xA9t\xC3\xA9");
}

}  // namespace body_text_test
