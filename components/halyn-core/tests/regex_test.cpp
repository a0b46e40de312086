#include "halyn/core/regex.hpp"

#include <gtest/gtest.h>

#include <string>

namespace halyn_core {
namespace {

TEST(Regex, EitherUseGivesTheSameAnswers) {
  struct Case {
    const char* pattern;
    std::string subject;
    bool found;
  };
  const Case cases[] = {
      {"needle", "a needle here", true},
      {"^needle", "a needle", false},
      {"e\\d+$", "line e42", true},
      {"\\w+\u00e9", "caf\u00e9", true},
      {".", std::string("\xff", 1), false},
      {"b", "a\xff" "b", true},
      {"", "", true},
  };
  for (RegexUse use : {RegexUse::few_searches, RegexUse::many_searches}) {
    for (const Case& c : cases) {
      auto regex = Regex::compile(c.pattern, use);
      ASSERT_TRUE(regex) << c.pattern;
      auto found = regex->search(c.subject);
      ASSERT_TRUE(found) << c.pattern << ": " << found.error().message;
      EXPECT_EQ(*found, c.found) << c.pattern << " in " << c.subject;
    }
  }
}

TEST(Regex, ARunawaySearchFailsInsteadOfHangingEitherWay) {
  std::string subject(40, 'a');
  subject += 'b';
  for (RegexUse use : {RegexUse::few_searches, RegexUse::many_searches}) {
    auto regex = Regex::compile("(a+)+$", use);
    ASSERT_TRUE(regex);
    auto found = regex->search(subject);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind, RegexErrc::match_failed);
  }
}

TEST(Regex, AnInvalidPatternDoesNotCompile) {
  for (RegexUse use : {RegexUse::few_searches, RegexUse::many_searches}) {
    auto regex = Regex::compile("(unclosed", use);
    ASSERT_FALSE(regex);
    EXPECT_EQ(regex.error().kind, RegexErrc::does_not_compile);
    EXPECT_NE(regex.error().message.find("at offset"), std::string::npos);
  }
}

}  // namespace
}  // namespace halyn_core
