// Documents that carry secrets are read with string values withheld from
// every fault: the text, tape and value readers name the member and what was
// expected, never the value found.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "halyn/core/record.hpp"

namespace json_withheld_strings_test {

namespace json = halyn_core::json;

enum class Grant { code, refresh };

inline const auto& json_enum(std::type_identity<Grant>) {
  static const json::Enumeration<Grant> e({{Grant::code, "code"}, {Grant::refresh, "refresh"}});
  return e;
}

struct Token {
  std::string value;
  std::uint64_t expires_at = 0;
  std::optional<Grant> grant;
};

inline const auto& json_record(std::type_identity<Token>) {
  using json::field;
  static const json::Record<Token> r("Token", {field("value", &Token::value),
                                               field("expires_at", &Token::expires_at).or_default(),
                                               field("grant", &Token::grant)});
  return r;
}

struct Wallet {
  std::vector<Token> tokens;
  std::optional<Token> current;
};

inline const auto& json_record(std::type_identity<Wallet>) {
  using json::field;
  static const json::Record<Wallet> r("Wallet", {field("tokens", &Wallet::tokens).or_default(),
                                                 field("current", &Wallet::current)});
  return r;
}

struct Case {
  std::string text;
  std::string quoted;    // the fault as every other document reads it
  std::string withheld;  // the fault of a secret-bearing read
};

// The fault without the place a text reader adds.
std::string unplaced(std::string message) {
  if (auto at = message.find(" at line "); at != std::string::npos) message.resize(at);
  return message;
}

std::string from_text(const std::string& text, json::ReadOptions options) {
  auto read = json::read<Wallet>(text, options);
  return read ? "<read>" : read.error().message;
}

std::string from_value(const std::string& text, json::ReadOptions options) {
  auto value = json::parse(text);
  if (!value) return "<bad test json>";
  auto read = json::read_value<Wallet>(*value, options);
  return read ? "<read>" : read.error().message;
}

TEST(JsonWithheldStrings, FaultsNameTheMemberButNeverTheValue) {
  const Case cases[] = {
      {R"({"current":{"value":"v","expires_at":"sk-live-1"}})",
       R"(invalid type: string "sk-live-1", expected u64)",
       "invalid type: string, expected u64 in member `current.expires_at`"},
      {R"({"tokens":[{"value":"v"},{"value":"v","grant":"sk-live-2"}]})",
       "unknown variant `sk-live-2`, expected `code` or `refresh`",
       "unknown variant, expected `code` or `refresh` in member `tokens.grant`"},
      {R"({"current":"sk-live-3"})", R"(invalid type: string "sk-live-3", expected struct Token)",
       "invalid type: string, expected struct Token in member `current`"},
      {R"(["sk-live-4"])", R"(invalid type: string "sk-live-4", expected a sequence)",
       "invalid type: string, expected a sequence in member `tokens`"},
      {R"({"current":{"value":7}})", "invalid type: integer `7`, expected a string",
       "invalid type: integer `7`, expected a string in member `current.value`"},
      {R"({"current":{}})", "missing field `value`", "missing field `value` in member `current`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unplaced(from_text(c.text, {})), c.quoted) << c.text;
    EXPECT_EQ(from_value(c.text, {}), c.quoted) << c.text;
    const std::string text_fault = from_text(c.text, json::kSecretBearing);
    EXPECT_EQ(unplaced(text_fault), c.withheld) << c.text;
    EXPECT_NE(text_fault.find(" at line "), std::string::npos) << text_fault;
    EXPECT_EQ(from_value(c.text, json::kSecretBearing), c.withheld) << c.text;
  }
}

// The tape reader is walked directly by codecs of this layer; its own faults
// withhold values the same way (read<T>() reports the text reader's).
TEST(JsonWithheldStrings, TheTapeReaderWithholdsToo) {
  const std::string text = R"({"current":{"value":"v","expires_at":"sk-live-5"}})";
  for (const auto& [options, fault] :
       {std::pair{json::ReadOptions{}, std::string(R"(invalid type: string "sk-live-5", expected u64)")},
        std::pair{json::kSecretBearing, std::string("invalid type: string, expected u64 in member `current.expires_at`")}}) {
    json::TapeReader tape(text, options);
    ASSERT_TRUE(tape.ready());
    Wallet out;
    auto read = json::Codec<Wallet>::read(tape, out);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), fault);
  }
}

}  // namespace json_withheld_strings_test
