// The value model, the text reader's fault texts and places, the writer's
// forms, and the scalar codecs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "halyn/core/json_access.hpp"
#include "halyn/core/json_codec.hpp"

namespace {

namespace json = halyn_core::json;
using json::Json;

std::string parse_message(std::string_view text) {
  auto r = json::parse(text);
  return r ? std::string("<ok>") : r.error().message;
}

struct TextCase {
  std::string text;
  const char* message;
};

class SyntaxErrors : public ::testing::TestWithParam<TextCase> {};

TEST_P(SyntaxErrors, MessageAndPlace) { EXPECT_EQ(parse_message(GetParam().text), GetParam().message); }

INSTANTIATE_TEST_SUITE_P(
    Cases, SyntaxErrors,
    ::testing::Values(TextCase{"x", "expected value at line 1 column 1"},
                      TextCase{"", "EOF while parsing a value at line 1 column 0"},
                      TextCase{"   ", "EOF while parsing a value at line 1 column 3"},
                      TextCase{"{} a", "trailing characters at line 1 column 4"},
                      TextCase{"{}  \n\t", "<ok>"},
                      TextCase{R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
                      TextCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
                      TextCase{"[1,]", "trailing comma at line 1 column 4"},
                      TextCase{R"({"a":1,})", "trailing comma at line 1 column 8"},
                      TextCase{R"({"a" 1})", "expected `:` at line 1 column 6"},
                      TextCase{"{1:2}", "key must be a string at line 1 column 2"},
                      TextCase{"[", "EOF while parsing a list at line 1 column 1"},
                      TextCase{R"({"a":)", "EOF while parsing a value at line 1 column 5"},
                      TextCase{R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
                      TextCase{R"("abc)", "EOF while parsing a string at line 1 column 4"},
                      TextCase{"nul", "EOF while parsing a value at line 1 column 3"},
                      TextCase{"nulx", "expected ident at line 1 column 4"},
                      TextCase{"01", "invalid number at line 1 column 2"},
                      TextCase{"-", "EOF while parsing a value at line 1 column 1"},
                      TextCase{"-a", "invalid number at line 1 column 2"},
                      TextCase{"1.", "EOF while parsing a value at line 1 column 2"},
                      TextCase{"1.e5", "invalid number at line 1 column 3"},
                      TextCase{"1e", "EOF while parsing a value at line 1 column 2"},
                      TextCase{"1e400", "number out of range at line 1 column 5"},
                      TextCase{R"("\x")", "invalid escape at line 1 column 3"},
                      TextCase{R"("\u12G4")", "invalid escape at line 1 column 7"},
                      TextCase{R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
                      TextCase{R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
                      TextCase{"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
                      TextCase{"\"\xff\"", "invalid unicode code point at line 1 column 3"},
                      TextCase{"{\n  \"a\": x\n}", "expected value at line 2 column 8"},
                      TextCase{"[1,\n2,\n]", "trailing comma at line 3 column 1"},
                      TextCase{std::string(511, '[') + std::string(511, ']'), "<ok>"},
                      TextCase{std::string(600, '['), "recursion limit exceeded at line 1 column 512"}));

// Generic members of a typed read take the fast path when well-formed; a
// fault inside one still gets the careful reader's text and place.
class GenericMembers : public ::testing::TestWithParam<TextCase> {};

TEST_P(GenericMembers, ReadInsideATypedRead) {
  auto r = json::read<std::map<std::string, Json>>(GetParam().text);
  EXPECT_EQ(r ? json::write(*r) : r.error().message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GenericMembers,
    ::testing::Values(TextCase{R"({"a":{"z":1,"y":[true,null,-0]},"b":"\u00e9\t"})",
                               "{\"a\":{\"y\":[true,null,-0.0],\"z\":1},\"b\":\"\u00e9\\t\"}"},
                      TextCase{R"({"a":{"k":1,"k":2}})", R"({"a":{"k":2}})"},
                      TextCase{R"({"a":[1e-400,18446744073709551616]})", R"({"a":[0.0,1.8446744073709552e19]})"},
                      TextCase{R"({"a":[1,2,],"b":1})", "trailing comma at line 1 column 11"},
                      TextCase{R"({"a":{"x":1e400}})", "number out of range at line 1 column 15"},
                      TextCase{"{\"a\":\n [\"\xc3\"]}", "invalid unicode code point at line 2 column 5"},
                      TextCase{R"({"a":[)" + std::string(510, '[') + std::string(510, ']') + "]}",
                               "recursion limit exceeded at line 1 column 516"}));

TEST(JsonValue, NumberKindsFollowTheLiteral) {
  struct Case {
    const char* text;
    Json::value_t type;
  };
  const Case cases[] = {
      {"1", Json::value_t::number_unsigned},
      {"-1", Json::value_t::number_integer},
      {"1.0", Json::value_t::number_float},
      {"1e2", Json::value_t::number_float},
      {"-0", Json::value_t::number_float},  // no integer kind holds -0
      {"18446744073709551615", Json::value_t::number_unsigned},
      {"18446744073709551616", Json::value_t::number_float},
      {"-9223372036854775808", Json::value_t::number_integer},
      {"-9223372036854775809", Json::value_t::number_float},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->type(), c.type) << c.text;
  }
  EXPECT_TRUE(std::signbit(json::parse("-0")->get<double>()));
  EXPECT_EQ(json::parse("1e-400")->get<double>(), 0.0);
}

TEST(JsonValue, ExactEqualityKeepsIntegersAndFloatsApart) {
  auto v = [](const char* text) { return *json::parse(text); };
  EXPECT_FALSE(json::exactly_equal(v("1"), v("1.0")));
  EXPECT_FALSE(json::exactly_equal(v(R"({"a":[1]})"), v(R"({"a":[1.0]})")));
  EXPECT_TRUE(json::exactly_equal(v(R"({"a":[1,"x",null]})"), v(R"({"a":[1,"x",null]})")));
  EXPECT_TRUE(json::exactly_equal(Json(5), v("5")));  // signed 5 built in code, unsigned 5 read
  EXPECT_TRUE(json::exactly_equal(Json(-5), v("-5")));
  EXPECT_TRUE(json::exactly_equal(v("2.5"), v("25e-1")));
  EXPECT_FALSE(json::exactly_equal(v("[1,2]"), v("[1,2,3]")));
  EXPECT_FALSE(json::exactly_equal(v(R"({"a":1})"), v(R"({"b":1})")));
  EXPECT_FALSE(json::exactly_equal(v("true"), v("1")));
}

TEST(JsonValue, DuplicateKeysOfAFreeFormObjectKeepTheLast) {
  EXPECT_EQ(json::write(*json::parse(R"({"a":1,"b":2,"a":3})")), R"({"a":3,"b":2})");
  auto map = json::read<json::JsonMap>(R"({"k":1,"k":"two"})");
  ASSERT_TRUE(map);
  EXPECT_EQ(map->at("k"), "two");
}

TEST(JsonWriter, CompactSortedAndEscaped) {
  EXPECT_EQ(json::write(*json::parse(R"( { "b" : [ 1 , { "d":null, "c":true } ], "a" : "x" } )")),
            R"({"a":"x","b":[1,{"c":true,"d":null}]})");
  EXPECT_EQ(json::write(Json("q\"b\\n\n\t\x01\x7f\u00e9/")), "\"q\\\"b\\\\n\\n\\t\\u0001\x7f\u00e9/\"");
}

TEST(JsonWriter, StringMapsWriteInKeyOrderWhateverTheirHashOrder) {
  const std::string sorted = R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8})";
  auto map = json::read<json::JsonMap>(R"({"h":8,"g":7,"f":6,"e":5,"d":4,"c":3,"b":2,"a":1})");
  ASSERT_TRUE(map);
  EXPECT_EQ(json::write(*map), sorted);
  EXPECT_EQ(json::write(*json::read<json::JsonMap>(json::write(*map))), sorted);
}

// A string map built straight into an object is the value the generic
// writer builds from it: keys in order whatever the hash order, nested and
// unicode keys, every kind of value.
TEST(JsonWriter, StringMapsBecomeTheValueTheGenericWriterBuilds) {
  for (const char* text : {R"({})", R"({"h":8,"g":[1,2.5],"f":{"z":null,"a":true},"\u00e9":"x","E":-1,"":""})"}) {
    auto map = json::read<json::JsonMap>(text);
    ASSERT_TRUE(map) << text;
    const Json direct = json::to_value(*map);
    const Json generic = json::to_value(*map, json::Codec<json::JsonMap>{});
    EXPECT_TRUE(json::exactly_equal(direct, generic)) << text;
    EXPECT_EQ(json::write(direct), json::write(generic)) << text;
  }
  // A map as big as a simulated state, its keys in hash order.
  json::JsonMap big;
  for (int i = 0; i < 3000; ++i) big.emplace("k" + std::to_string(i * 7919 % 3001), i);
  const Json direct = json::to_value(big);
  EXPECT_TRUE(json::exactly_equal(direct, json::to_value(big, json::Codec<json::JsonMap>{})));
  EXPECT_EQ(direct.size(), big.size());
}

// What a codec gives a writer, one step a line: "{", "}", "[", "]", "k:name",
// "i:7", "s:text", "v:<JSON text>" (a whole value).
struct Script {
  std::vector<std::string> steps;
};

struct ScriptCodec {
  void write(json::Writer& w, const Script& script) const {
    for (const std::string& step : script.steps) {
      const std::string_view arg = step.size() > 2 ? std::string_view(step).substr(2) : std::string_view();
      switch (step[0]) {
        case '{': w.begin_object(); break;
        case '}': w.end_object(); break;
        case '[': w.begin_array(); break;
        case ']': w.end_array(); break;
        case 'k': w.key(arg); break;
        case 'i': w.signed_integer(std::stoll(std::string(arg))); break;
        case 's': w.string(arg); break;
        case 'v': w.value(*json::parse(arg)); break;
      }
    }
  }
};

struct ValueCase {
  Script script;
  const char* value;
};

class ValueWriterCases : public ::testing::TestWithParam<ValueCase> {};

// Given its keys in ascending order, the text writer writes what the value
// writer builds, over a text that outgrows its string many times: plain and
// escaped keys and strings, integers and whole values.
TEST(JsonWriter, TextWriterWritesWhatTheValueWriterBuilds) {
  Script script{{"["}};
  for (int i = 0; i < 2000; ++i) {
    const std::string n = std::to_string(i);
    script.steps.insert(script.steps.end(), {"{", "k:\"q", "i:-" + n, "k:a", "s:x" + n, "k:b", "s:y\n\"z", "k:c",
                                             "v:{\"d\":[" + n + ",1.5]}", "k:e", "[", "]", "}"});
  }
  script.steps.push_back("]");
  EXPECT_EQ(json::write(script, ScriptCodec{}), json::write(json::to_value(script, ScriptCodec{})));
}

// Members come out in key order whatever order they were given in, and a key
// given twice keeps the value given last, in the place of its key.
TEST_P(ValueWriterCases, SameValueAsAssigningEachMemberInTurn) {
  const Json value = json::to_value(GetParam().script, ScriptCodec{});
  EXPECT_EQ(json::write(value), GetParam().value);
  EXPECT_TRUE(json::exactly_equal(value, *json::parse(GetParam().value)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ValueWriterCases,
    ::testing::Values(
        ValueCase{{{"{", "}"}}, "{}"}, ValueCase{{{"[", "]"}}, "[]"}, ValueCase{{{"i:-3"}}, "-3"},
        ValueCase{{{"{", "k:a", "i:1", "k:b", "i:2", "k:c", "i:3", "}"}}, R"({"a":1,"b":2,"c":3})"},
        ValueCase{{{"{", "k:c", "i:3", "k:b", "i:2", "k:a", "i:1", "}"}}, R"({"a":1,"b":2,"c":3})"},
        ValueCase{{{"{", "k:b", "s:x", "k:\xc3\xa9", "i:1", "k:B", "i:2", "k:a", "i:3", "}"}},
                  "{\"B\":2,\"a\":3,\"b\":\"x\",\"\xc3\xa9\":1}"},
        ValueCase{{{"{", "k:a", "i:1", "k:b", "i:2", "k:a", "i:3", "}"}}, R"({"a":3,"b":2})"},
        ValueCase{{{"{", "k:a", "i:1", "k:a", "i:2", "k:a", "i:3", "}"}}, R"({"a":3})"},
        ValueCase{{{"{", "k:a", "i:1", "k:b", "i:2", "k:b", "i:3", "}"}}, R"({"a":1,"b":3})"},
        ValueCase{{{"{", "k:b", "i:1", "k:a", "{", "k:y", "i:1", "k:x", "i:2", "}", "k:a", "i:4", "}"}},
                  R"({"a":4,"b":1})"},
        ValueCase{{{"{", "k:a", "i:1", "k:c", "i:0", "k:a", "[", "{", "k:z", "i:1", "k:y", "i:2", "}", "]", "}"}},
                  R"({"a":[{"y":2,"z":1}],"c":0})"},
        ValueCase{{{"[", "{", "k:b", "i:1", "k:a", "[", "]", "}", "{", "}", "[", "i:1", "[", "]", "]", "]"}},
                  R"([{"a":[],"b":1},{},[1,[]]])"},
        ValueCase{{{"{", "k:n", "v:{\"q\":1,\"p\":[2]}", "k:m", "v:null", "}"}}, R"({"m":null,"n":{"p":[2],"q":1}})"}));

TEST(JsonWriter, FloatsInShortestFormWithWholeNumbersEndingInPointZero) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {1.0, "1.0"},          {0.1, "0.1"},        {-0.0, "-0.0"},       {1e-7, "1e-7"},
      {0.00001, "0.00001"},  {1e-6, "1e-6"},      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},        {1.5e300, "1.5e300"}, {123456.789, "123456.789"},
      {5e-324, "5e-324"},    {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::nan(""), "null"}, {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::write(c.value), c.text) << c.text;
  EXPECT_EQ(json::write(0.1f), "0.1");
  EXPECT_EQ(json::write(16777216.0f), "16777216.0");
  // Every written float reads back to the same double.
  for (double d : {0.1, 1.0 / 3, 2.0 / 3 * 1e-300, 9007199254740993.0, 4.35, 1e22, 123e-20}) {
    auto back = json::read<double>(json::write(d));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, d);
  }
  EXPECT_EQ(json::write(Json::array({1.0, 2, -3, std::nan("")})), "[1.0,2,-3,null]");
}

template <class T>
std::string read_message(std::string_view text) {
  auto r = json::read<T>(text);
  return r ? std::string("<ok>") : r.error().message;
}

TEST(ScalarCodecs, FaultTexts) {
  EXPECT_EQ(read_message<std::uint8_t>("256"), "invalid value: integer `256`, expected u8 at line 1 column 3");
  EXPECT_EQ(read_message<std::int8_t>("-129"), "invalid value: integer `-129`, expected i8 at line 1 column 4");
  EXPECT_EQ(read_message<std::int64_t>("9223372036854775808"),
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
  EXPECT_EQ(read_message<std::uint64_t>("-1"), "invalid value: integer `-1`, expected u64 at line 1 column 2");
  EXPECT_EQ(read_message<std::uint64_t>("18446744073709551616"),
            "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20");
  EXPECT_EQ(read_message<std::uint32_t>("1e2"), "invalid type: floating point `100.0`, expected u32 at line 1 column 3");
  EXPECT_EQ(read_message<std::uint32_t>(" \"7\" "), "invalid type: string \"7\", expected u32 at line 1 column 4");
  EXPECT_EQ(read_message<std::uint32_t>("[1]"), "invalid type: sequence, expected u32 at line 1 column 0");
  EXPECT_EQ(read_message<bool>("1"), "invalid type: integer `1`, expected a boolean at line 1 column 1");
  EXPECT_EQ(read_message<std::string>("null"), "invalid type: null, expected a string at line 1 column 4");
  EXPECT_EQ(read_message<std::string>("\"a\\\"b\\n\""), "<ok>");
  EXPECT_EQ(read_message<std::uint32_t>("\"a\\\"b\\n\\u0001\""),
            "invalid type: string \"a\\\"b\\n\\u{1}\", expected u32 at line 1 column 14");
  EXPECT_EQ(read_message<std::vector<int>>("{}"), "invalid type: map, expected a sequence at line 1 column 0");
  EXPECT_EQ(read_message<std::vector<int>>("[1,true]"),
            "invalid type: boolean `true`, expected i32 at line 1 column 7");
  EXPECT_EQ(read_message<json::JsonMap>("[]"), "invalid type: sequence, expected a map at line 1 column 0");
  EXPECT_EQ(read_message<std::optional<std::uint32_t>>("null"), "<ok>");
  EXPECT_EQ(read_message<std::uint32_t>("4294967295"), "<ok>");
  EXPECT_EQ(*json::read<double>("5"), 5.0);
  EXPECT_EQ(*json::read<double>("-5"), -5.0);
}

// A 32-bit float is the nearest float to the number read; numbers beyond the
// float range round to the largest float or, from the midpoint between it
// and 2^128 on, to an infinity.
TEST(ScalarCodecs, FloatsReadAsTheNearestFloat) {
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  constexpr float kLargest = std::numeric_limits<float>::max();
  struct Case {
    const char* text;
    float value;
  };
  const Case cases[] = {
      {"0.1", 0.1f},
      {"29.97", 29.97f},
      {"30", 30.0f},
      {"-7", -7.0f},
      {"16777217", 16777216.0f},
      {"18446744073709551615", 18446744073709551616.0f},
      {"3.4028234663852886e38", kLargest},
      {"3.4028235677973362e38", kLargest},
      {"-3.4028235677973362e38", -kLargest},
      {"3.4028235677973366e38", kInfinity},
      {"-3.4028235677973366e38", -kInfinity},
      {"1e300", kInfinity},
      {"-1e300", -kInfinity},
      {"1e-300", 0.0f},
  };
  for (const Case& c : cases) {
    auto from_text = json::read<float>(c.text);
    auto from_value = json::read_value<float>(*json::parse(c.text));
    ASSERT_TRUE(from_text && from_value) << c.text;
    EXPECT_EQ(*from_text, c.value) << c.text;
    EXPECT_EQ(*from_value, c.value) << c.text;
  }
  EXPECT_TRUE(std::signbit(*json::read<float>("-0.0")));
  EXPECT_EQ(json::write(*json::read<float>("1e300")), "null");
}

// A 32-bit float is, in a generic value, the double its compact text reads
// as, so that the value and the text say one number; the float reads back
// from either. Not finite floats are null in both.
TEST(ScalarCodecs, FloatsAreInAValueTheNumberTheirTextSays) {
  struct Case {
    float value;
    const char* text;
    double in_value;
  };
  const Case cases[] = {
      {0.93f, "0.93", 0.93},
      {0.1f, "0.1", 0.1},
      {29.97f, "29.97", 29.97},
      {0x1p-149f, "1e-45", 1e-45},  // the least denormal
      {std::numeric_limits<float>::max(), "3.4028235e38", 3.4028235e38},
      {3.4e38f, "3.4e38", 3.4e38},
      {16777217.0f, "16777216.0", 16777216.0},  // rounded to the even float
      {-0.0f, "-0.0", -0.0},
      {2.0f, "2.0", 2.0},
      {-1.5f, "-1.5", -1.5},
      {1e14f, "1e14", 1e14},
      {1e-40f, "1e-40", 1e-40},
      // The shortest digits, 7.038531e-26, read as the nearest double, round
      // to the float above: one digit more reads back.
      {0x1.5c87fap-84f, "7.0385307e-26", 7.0385307e-26},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::write(c.value), c.text) << c.text;
    const Json value = json::to_value(c.value);
    ASSERT_TRUE(value.is_number_float()) << c.text;
    const double in_value = value.get<double>();
    EXPECT_EQ(in_value, c.in_value) << c.text;
    EXPECT_EQ(std::signbit(in_value), std::signbit(c.in_value)) << c.text;
    EXPECT_EQ(in_value, *json::read<double>(c.text)) << c.text;
    EXPECT_EQ(*json::read<float>(c.text), c.value) << c.text;
    EXPECT_EQ(*json::read_value<float>(value), c.value) << c.text;
    EXPECT_EQ(json::to_value(std::vector<float>{c.value}), Json::array({c.in_value})) << c.text;
  }
  for (const float f : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity()}) {
    EXPECT_EQ(json::write(f), "null");
    EXPECT_TRUE(json::to_value(f).is_null());
  }
}

TEST(ScalarCodecs, ParsedValuesGiveTheSameTextsWithoutPlace) {
  EXPECT_EQ(json::read_value<std::uint32_t>(Json(1.5)).error().message,
            "invalid type: floating point `1.5`, expected u32");
  EXPECT_EQ(json::read_value<std::uint32_t>(Json(-1)).error().message, "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(json::read_value<std::vector<int>>(Json::object()).error().message,
            "invalid type: map, expected a sequence");
  EXPECT_EQ(json::read_value<std::string>(Json()).error().message, "invalid type: null, expected a string");
  EXPECT_EQ(*json::read_value<std::uint32_t>(Json(7)), 7u);
}

TEST(JsonAccess, StringMemberIsAbsentWhenMissingOrNotAString) {
  const auto value = *json::parse(R"({"name": "a", "empty": "", "count": 3, "none": null})");
  EXPECT_EQ(json::string_member(value, "name"), "a");
  EXPECT_EQ(json::string_member(value, "empty"), "");
  for (const char* key : {"count", "none", "missing"}) EXPECT_EQ(json::string_member(value, key), std::nullopt) << key;
  EXPECT_EQ(json::string_member(json::Json::array({"name"}), "name"), std::nullopt);
}

}  // namespace
