#include "halyn/core/secret_text.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>

#include "halyn/core/error.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/record.hpp"

namespace secret_text_test {

using halyn_core::SecretText;

constexpr std::string_view kSecret = "sk-live-0123456789abcdef0123456789";

enum class LoginErrc { refused };
constexpr std::string_view error_format(LoginErrc) { return "login refused for token {}"; }
constexpr halyn_core::FailureClass failure_class(LoginErrc) { return halyn_core::FailureClass::unauthenticated; }

struct TokenRecord {
  std::string account;
  SecretText access_token;
};

inline const auto& json_record(std::type_identity<TokenRecord>) {
  using namespace halyn_core::json;
  static const Record<TokenRecord> record(
      "TokenRecord", {field("account", &TokenRecord::account), field("access_token", &TokenRecord::access_token)});
  return record;
}

// Every printed form of a secret, each with the text it must be.
TEST(SecretText, EveryPrintedFormIsTheRedactionMark) {
  const SecretText secret{std::string(kSecret)};
  halyn_core::log::ScopedCapture capture;
  halyn_core::log::warn("secret_text_test", "login", {{"token", secret}, {"account", "a"}});
  const auto events = capture.sink().find("secret_text_test", "login");
  ASSERT_EQ(events.size(), 1u);
  std::ostringstream streamed;
  streamed << secret;

  struct Case {
    std::string_view form;
    std::string text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"fmt::format", fmt::format("token={}", secret), "token=[REDACTED]"},
      {"fmt::format with a width", fmt::format("[{:>12}]", secret), "[  [REDACTED]]"},
      {"fail(...)", halyn_core::fail(LoginErrc::refused, secret).error().message,
       "login refused for token [REDACTED]"},
      {"a log field", halyn_core::json::write(*events[0].field("token")), "\"[REDACTED]\""},
      {"a JSON value made from it", halyn_core::json::write(halyn_core::json::Json(secret)), "\"[REDACTED]\""},
      {"a stream", streamed.str(), "[REDACTED]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.text, c.expected) << c.form;
    EXPECT_EQ(c.text.find(kSecret), std::string::npos) << c.form;
  }
  EXPECT_EQ(secret.reveal(), kSecret);
}

TEST(SecretText, TheRecordCodecReadsAndWritesItsBytes) {
  const std::string text = fmt::format(R"({{"account":"a","access_token":"{}"}})", kSecret);
  auto record = halyn_core::json::read<TokenRecord>(text);
  ASSERT_TRUE(record.has_value()) << record.error().message;
  EXPECT_EQ(record->access_token.reveal(), kSecret);
  EXPECT_EQ(halyn_core::json::write(*record), text);
  auto from_value = halyn_core::json::read_value<TokenRecord>(halyn_core::json::to_value(*record));
  ASSERT_TRUE(from_value.has_value());
  EXPECT_EQ(from_value->access_token, record->access_token);
  EXPECT_FALSE(halyn_core::json::read<TokenRecord>(R"({"account":"a","access_token":7})").has_value());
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
