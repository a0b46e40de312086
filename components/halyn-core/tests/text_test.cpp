#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "halyn/core/text.hpp"

TEST(Utf8, WellFormedOnly) {
  struct Case {
    std::string text;
    bool valid;
  };
  for (const auto& c : std::initializer_list<Case>{{"plain", true},
                                                   {"", true},
                                                   {"\u00e9\u20ac\U0001F600\U0010FFFF", true},
                                                   {"\xff", false},
                                                   {"\x80", false},                 // lone continuation
                                                   {"\xc3", false},                 // truncated
                                                   {"\xe2\x82", false},             // truncated
                                                   {"\xc3(", false},                // bad continuation
                                                   {"\xc0\xaf", false},             // overlong
                                                   {"\xe0\x80\xaf", false},         // overlong
                                                   {"\xed\xa0\x80", false},         // surrogate
                                                   {"\xf4\x90\x80\x80", false},     // past U+10FFFF
                                                   {"\xf8\x88\x80\x80\x80", false},  // five-byte form
                                                   {std::string("a\0b", 3), true}}) {
    EXPECT_EQ(halyn_core::is_utf8(c.text), c.valid) << c.text;
  }
}

TEST(WhiteSpace, UnicodeProperty) {
  for (char32_t c : {0x09, 0x0A, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F,
                     0x3000}) {
    EXPECT_TRUE(halyn_core::is_white_space(c)) << static_cast<unsigned>(c);
  }
  // Zero-width space, BOM and other invisible characters are not White_Space.
  for (char32_t c : {0x00, 0x08, 0x0E, 0x1F, 0x41, 0x180E, 0x200B, 0x2060, 0xFEFF}) {
    EXPECT_FALSE(halyn_core::is_white_space(c)) << static_cast<unsigned>(c);
  }
}

TEST(Trim, UnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  for (const auto& c : std::initializer_list<Case>{{" \t\ntok en\r\n", "tok en"},
                                                   {"\u00a0\u2003tok\u3000", "tok"},
                                                   {"   ", ""},
                                                   {"", ""},
                                                   {"tok\xff", "tok\xff"},
                                                   {"\u00e9", "\u00e9"},
                                                   {"\u200btok\u200b", "\u200btok\u200b"},
                                                   // Raw NEL and NBSP bytes are ill-formed, not white space.
                                                   {"\x85tok\xa0", "\x85tok\xa0"},
                                                   {" \xe2\x80 ", "\xe2\x80"}}) {
    EXPECT_EQ(halyn_core::trim_whitespace(c.text), c.trimmed) << c.text;
  }
}

TEST(Trim, WhiteSpaceInside) {
  EXPECT_TRUE(halyn_core::has_whitespace("/Applications/My Python/bin/python3"));
  EXPECT_TRUE(halyn_core::has_whitespace("a\u2003b"));
  EXPECT_FALSE(halyn_core::has_whitespace("/usr/bin/python3"));
  EXPECT_FALSE(halyn_core::has_whitespace("a\xa0"));
}
