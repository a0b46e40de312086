#include <gtest/gtest.h>

#include "halyn/proto/text.hpp"

TEST(Utf8, WellFormedOnly) {
  struct Case {
    std::string text;
    bool valid;
  };
  for (const auto& c : std::initializer_list<Case>{{"plain", true},
                                                   {"\u00e9\u20ac\U0001F600", true},
                                                   {"\xff", false},
                                                   {"\xc3", false},           // truncated
                                                   {"\xc0\xaf", false},       // overlong
                                                   {"\xed\xa0\x80", false},   // surrogate
                                                   {"\xf4\x90\x80\x80", false},  // past U+10FFFF
                                                   {std::string("a\0b", 3), true}}) {
    EXPECT_EQ(halyn_proto::is_utf8(c.text), c.valid) << c.text;
  }
}

TEST(Trim, UnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(halyn_proto::trim_whitespace(" \t\ntok en\r\n"), "tok en");
  EXPECT_EQ(halyn_proto::trim_whitespace("\u00a0\u2003tok\u3000"), "tok");
  EXPECT_EQ(halyn_proto::trim_whitespace("   "), "");
  EXPECT_EQ(halyn_proto::trim_whitespace("tok\xff"), "tok\xff");
  EXPECT_EQ(halyn_proto::trim_whitespace("\u00e9"), "\u00e9");
}

TEST(Text, WhiteSpaceInside) {
  EXPECT_TRUE(halyn_proto::has_whitespace("/Applications/My Python/bin/python3"));
  EXPECT_TRUE(halyn_proto::has_whitespace("a\u2003b"));
  EXPECT_FALSE(halyn_proto::has_whitespace("/usr/bin/python3"));
}

TEST(Text, UnsignedNumbers) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;
  };
  for (auto c : std::initializer_list<Case>{{"0", 0},
                                            {"+45", 45},
                                            {"007", 7},
                                            {"18446744073709551615", 18446744073709551615ull},
                                            {"18446744073709551616", std::nullopt},
                                            {"+", std::nullopt},
                                            {"", std::nullopt},
                                            {"-5", std::nullopt},
                                            {"++4", std::nullopt},
                                            {" 4", std::nullopt},
                                            {"4.5", std::nullopt}}) {
    EXPECT_EQ(halyn_proto::parse_u64(c.text), c.value) << c.text;
  }
}
