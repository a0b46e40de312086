// Strings are scanned a block of bytes at a time: the byte that ends a plain
// run must be found wherever it falls in a block, by the fast reader (inside
// a container), by the careful reader and by both writers (of a value and of
// a typed string).
#include <gtest/gtest.h>

#include <string>

#include "halyn/core/json_codec.hpp"

namespace {

namespace json = halyn_core::json;
using json::Json;

// Strings up to past two blocks of the widest scan, so that every place in
// a block, short strings and the tail after the last whole block are
// covered.
constexpr std::size_t kLength = 40;

struct ByteCase {
  std::string raw;      // the character in the value
  std::string written;  // the same in JSON text
};

TEST(JsonStringBytes, ByteThatEndsAPlainRunAtEveryPlace) {
  const ByteCase cases[] = {{"\"", "\\\""},   {"\\", "\\\\"},     {"\n", "\\n"}, {"\x1f", "\\u001f"},
                            {"\x01", "\\u0001"}, {"\u00e9", "\u00e9"}, {"\x7f", "\x7f"}, {" ", " "}};
  for (const auto& c : cases) {
    for (std::size_t length = 0; length <= kLength; ++length) {
      for (std::size_t at = 0; at <= length; ++at) {
        SCOPED_TRACE(c.written + " at " + std::to_string(at) + " of " + std::to_string(length));
        const std::string value = std::string(at, 'a') + c.raw + std::string(length - at, 'b');
        const std::string text = "\"" + std::string(at, 'a') + c.written + std::string(length - at, 'b') + "\"";
        EXPECT_EQ(json::write(Json(value)), text);
        EXPECT_EQ(json::write(value), text);
        Json keyed = Json::object();
        keyed[value] = 0;
        EXPECT_EQ(json::write(keyed), "{" + text + ":0}");
        auto in_array = json::parse("[" + text + "]");
        ASSERT_TRUE(in_array) << in_array.error().message;
        EXPECT_EQ(in_array->at(0), value);
        auto alone = json::read<std::string>(text);
        ASSERT_TRUE(alone) << alone.error().message;
        EXPECT_EQ(*alone, value);
      }
    }
  }
}

// Short strings are looked at in one block that may reach past their end:
// what lies there (left by a longer value before) is not theirs to escape.
TEST(JsonStringBytes, BytesPastAShortStringsEndAreNotWritten) {
  for (std::size_t length = 0; length < 16; ++length) {
    Json value = std::string(15, '"');
    value.get_ref<std::string&>().assign(length, 'a');
    Json keyed = Json::object();
    keyed[value.get<std::string>()] = value;
    const std::string text = "\"" + std::string(length, 'a') + "\"";
    EXPECT_EQ(json::write(value), text);
    EXPECT_EQ(json::write(keyed), "{" + text + ":" + text + "}");
  }
}

TEST(JsonStringBytes, RawControlCharacterIsPlacedWhereverItFalls) {
  for (std::size_t at = 0; at <= kLength; ++at) {
    const std::string text = "[\"" + std::string(at, 'a') + "\t" + std::string(kLength - at, 'b') + "\"]";
    auto r = json::parse(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                                     std::to_string(at + 3));
  }
}

}  // namespace
