#include <gtest/gtest.h>

#include "halyn/nlp/apple.hpp"

namespace apple_test {
namespace {

using namespace halyn_nlp;
using namespace halyn_nlp::apple;

TEST(AppleLanguageTools, EmptyTextIsAnsweredAndAnyOtherIsUnsupportedHere) {
  EXPECT_EQ(tokenize_words("").value(), std::vector<std::string>{});
  EXPECT_EQ(extract_named_entities("").value(), std::vector<NamedEntity>{});
  EXPECT_EQ(identify_language("").error().message, "nlp: invalid input: empty text");
  EXPECT_EQ(identify_language("").error().kind, NlpErrc::invalid_input);

  const std::string unsupported = "nlp: unsupported on this platform";
  EXPECT_EQ(tokenize_words("Paris").error().message, unsupported);
  EXPECT_EQ(identify_language("Paris").error().message, unsupported);
  EXPECT_EQ(extract_named_entities("Paris").error().message, unsupported);
  EXPECT_EQ(tokenize_words(" ").error().kind, NlpErrc::unsupported) << "only the empty text is answered";
}

}  // namespace
}  // namespace apple_test
