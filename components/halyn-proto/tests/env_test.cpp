#include <gtest/gtest.h>

#include "halyn/proto/env.hpp"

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
