#include "halyn/auth/base64url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace base64url_test {

TEST(Base64Url, DecodesOnlyStrictUnpaddedText) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  const std::vector<Case> cases = {
      {"", std::string()},
      {"Zg", std::string("f")},
      {"Zm8", std::string("fo")},
      {"Zm9v", std::string("foo")},
      {"-_8", std::string("\xFB\xFF")},
      {"eyJhIjoxfQ", std::string("{\"a\":1}")},
      // Padding, the standard alphabet, white space and stray characters.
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
  for (const auto& c : cases) EXPECT_EQ(halyn_auth::decode_base64url(c.text), c.bytes) << c.text;
}

}  // namespace base64url_test
