#include "halyn/core/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace base64_test {

using halyn_core::decode_base64;
using halyn_core::decode_base64url;
using halyn_core::encode_base64;
using halyn_core::encode_base64url;

// Tails of 0 to 3 bytes after whole groups, with bytes that differ between
// the two alphabets ("\xFB\xFF" encodes to "+/8" and "-_8").
TEST(Base64, RoundTripsEveryTailInBothAlphabets) {
  struct Case {
    std::string bytes;
    const char* standard;
    const char* url_safe;
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"\xFB\xFF", "+/8=", "-_8"},
      {std::string("\0\0\0", 3), "AAAA", "AAAA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_base64(c.bytes), c.standard);
    EXPECT_EQ(encode_base64url(c.bytes), c.url_safe);
    EXPECT_EQ(decode_base64(c.standard), c.bytes) << c.standard;
    EXPECT_EQ(decode_base64url(c.url_safe), c.bytes) << c.url_safe;
  }
}

TEST(Base64, StandardDecodingRefusesAnyOtherForm) {
  const std::vector<const char*> refused = {
      "QQ=",     // length not a multiple of four
      "QR==",    // bits beyond the data not zero
      "QQ==\n",  // a character outside the alphabet
      "QQ",      // the fill the length implies is missing
      "Q===",    // more fill than one byte can leave
      "QQ=A",    // fill before the end
      "Zm 9v",   // white space
      "-_8=",    // the URL-safe alphabet
      "\xC3\xA9" "AA",  // bytes outside ASCII
  };
  for (const char* text : refused) EXPECT_EQ(decode_base64(text), std::nullopt) << text;
  EXPECT_EQ(decode_base64("QQ=="), "A");
}

// Every byte value, in every position of a group of three, through both
// alphabets; then one bad character at each place of a long text.
TEST(Base64, EveryByteRoundTripsAndAnyBadCharacterFailsALongText) {
  std::string bytes;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    bytes.push_back('x');
  }
  EXPECT_EQ(decode_base64(encode_base64(bytes)), bytes);
  EXPECT_EQ(decode_base64url(encode_base64url(bytes)), bytes);
  const std::string text = encode_base64(bytes);
  for (std::size_t at = 0; at < text.size(); at += 7) {
    std::string bad = text;
    bad[at] = '*';
    EXPECT_EQ(decode_base64(bad), std::nullopt) << at;
  }
}

TEST(Base64, UrlSafeDecodingRefusesAnyOtherForm) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  const std::vector<Case> cases = {
      {"eyJhIjoxfQ", std::string("{\"a\":1}")},
      // Fill, the standard alphabet, white space and stray characters.
      {"Zg==", std::nullopt},
      {"Zm8=", std::nullopt},
      {"+/8", std::nullopt},
      {"Zm 9v", std::nullopt},
      {"Zm9v\n", std::nullopt},
      // A lone last character can hold no byte.
      {"Zm9vY", std::nullopt},
      // Bits left over after the last byte must be zero: "Zh" and "Zm9" are
      // "Zg" and "Zm8" with a stray low bit.
      {"Zh", std::nullopt},
      {"Zm9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64url(c.text), c.bytes) << c.text;
}

}  // namespace base64_test
