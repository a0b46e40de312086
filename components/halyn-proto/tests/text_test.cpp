#include <gtest/gtest.h>

#include "halyn/proto/text.hpp"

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
