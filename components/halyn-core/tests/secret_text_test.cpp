#include "halyn/core/secret_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "halyn/core/error.hpp"

namespace secret_text_test {

using halyn_core::SecretText;

constexpr std::string_view kSecret = "sk-live-0123456789abcdef0123456789";

TEST(SecretText, FmtPrintsTheRedactionMark) {
  SecretText secret{std::string(kSecret)};
  std::string text = fmt::format("token={} padded=[{:>12}]", secret, secret);
  EXPECT_EQ(text, "token=[REDACTED] padded=[  [REDACTED]]");
  EXPECT_EQ(text.find(kSecret), std::string::npos);
}

TEST(SecretText, RevealGivesTheBytesBackThroughCopiesAndMoves) {
  SecretText secret{std::string(kSecret)};
  SecretText copy = secret;
  SecretText moved = std::move(copy);
  SecretText assigned;
  assigned = moved;
  EXPECT_EQ(secret.reveal(), kSecret);
  EXPECT_EQ(moved.reveal(), kSecret);
  EXPECT_EQ(assigned.reveal(), kSecret);
  EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from secret is empty
  EXPECT_FALSE(secret.empty());
  EXPECT_TRUE(SecretText{}.empty());
}

TEST(SecretText, WipeClearsShortAndLongText) {
  for (std::string text : {std::string("short"), std::string(200, 'k')}) {
    const char* data = text.data();
    std::size_t capacity = text.capacity();
    halyn_core::wipe(text);
    EXPECT_TRUE(text.empty());
    ASSERT_EQ(text.data(), data);  // the same storage, now overwritten
    for (std::size_t i = 0; i < capacity; ++i) EXPECT_EQ(data[i], '\0') << i;
  }
}

}  // namespace secret_text_test
