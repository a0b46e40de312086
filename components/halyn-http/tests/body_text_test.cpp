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
