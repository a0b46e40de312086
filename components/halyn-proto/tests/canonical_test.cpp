#include "halyn/proto/canonical.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "halyn/core/record.hpp"
#include "reference_cases.hpp"

namespace probe {

struct Reading {
  std::string sensor;
  double value = 0;
  halyn_core::json::JsonMap tags;
};

inline const auto& json_record(std::type_identity<Reading>) {
  using namespace halyn_core::json;
  static const Record<Reading> r("Reading", {field("sensor", &Reading::sensor), field("value", &Reading::value),
                                             field("tags", &Reading::tags).or_default()});
  return r;
}

}  // namespace probe

namespace {

namespace json = halyn_core::json;
namespace canonical = halyn_proto::canonical;
using json::Json;
using halyn_proto::testing::kUnsafeIntegerFault;

std::string canonical_of(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << value.error().message;
  auto out = canonical::json(*value);
  return out ? *out : "<error: " + out.error().message + ">";
}

TEST(CanonicalJson, RfcSampleWithNumbersStringsAndLiterals) {
  const char* input = R"({
    "numbers": [333333333.33333329, 1E30, 4.50, 2e-3, 0.000000000000000000000000001],
    "string": "\u20ac$\u000F\u000aA'\u0042\u0022\u005c\\\"\/",
    "literals": [null, true, false]
  })";
  EXPECT_EQ(canonical_of(input),
            R"({"literals":[null,true,false],"numbers":[333333333.3333333,1e+30,4.5,0.002,1e-27],)"
            R"("string":"€$\u000f\nA'B\"\\\\\"/"})");
}

TEST(CanonicalJson, RfcKeyOrderIsUtf16CodeUnitOrder) {
  const char* input = R"({
    "\u20ac": "Euro Sign",
    "\r": "Carriage Return",
    "\ufb33": "Hebrew Letter Dalet With Dagesh",
    "1": "One",
    "\ud83d\ude00": "Emoji: Grinning Face",
    "\u0080": "Control",
    "\u00f6": "Latin Small Letter O With Diaeresis"
  })";
  EXPECT_EQ(canonical_of(input),
            "{\"\\r\":\"Carriage Return\",\"1\":\"One\",\"\u0080\":\"Control\","
            "\"\u00f6\":\"Latin Small Letter O With Diaeresis\",\"\u20ac\":\"Euro Sign\","
            "\"\U0001F600\":\"Emoji: Grinning Face\",\"\uFB33\":\"Hebrew Letter Dalet With Dagesh\"}");
}

struct NumberCase {
  std::uint64_t bits;
  const char* text;
};

class CanonicalNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(CanonicalNumbers, EcmaScriptForm) {
  const double value = std::bit_cast<double>(GetParam().bits);
  auto out = canonical::json(Json(value));
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(*out, GetParam().text);
}

// The IEEE 754 table of RFC 8785, Appendix B.
INSTANTIATE_TEST_SUITE_P(RfcAppendixB, CanonicalNumbers,
                         ::testing::Values(NumberCase{0x0000000000000000, "0"},
                                           NumberCase{0x8000000000000000, "0"},
                                           NumberCase{0x0000000000000001, "5e-324"},
                                           NumberCase{0x8000000000000001, "-5e-324"},
                                           NumberCase{0x7fefffffffffffff, "1.7976931348623157e+308"},
                                           NumberCase{0xffefffffffffffff, "-1.7976931348623157e+308"},
                                           NumberCase{0x4340000000000000, "9007199254740992"},
                                           NumberCase{0xc340000000000000, "-9007199254740992"},
                                           NumberCase{0x4430000000000000, "295147905179352830000"},
                                           NumberCase{0x44b52d02c7e14af5, "9.999999999999997e+22"},
                                           NumberCase{0x44b52d02c7e14af6, "1e+23"},
                                           NumberCase{0x44b52d02c7e14af7, "1.0000000000000001e+23"},
                                           NumberCase{0x444b1ae4d6e2ef4e, "999999999999999700000"},
                                           NumberCase{0x444b1ae4d6e2ef4f, "999999999999999900000"},
                                           NumberCase{0x444b1ae4d6e2ef50, "1e+21"},
                                           NumberCase{0x3eb0c6f7a0b5ed8c, "9.999999999999997e-7"},
                                           NumberCase{0x3eb0c6f7a0b5ed8d, "0.000001"},
                                           NumberCase{0x41b3de4355555553, "333333333.3333332"},
                                           NumberCase{0x41b3de4355555554, "333333333.33333325"},
                                           NumberCase{0x41b3de4355555555, "333333333.3333333"},
                                           NumberCase{0x41b3de4355555556, "333333333.3333334"},
                                           NumberCase{0x41b3de4355555557, "333333333.33333343"},
                                           NumberCase{0xbecbf647612f3696, "-0.0000033333333333333333"},
                                           NumberCase{0x43143ff3c1cb0959, "1424953923781206.2"}));

TEST(CanonicalJson, SmallNumbers) {
  EXPECT_EQ(canonical_of("[1e-7, 4.50, -0.0, 1e300, 12, -12]"), "[1e-7,4.5,0,1e+300,12,-12]");
}

TEST(CanonicalJson, SafeIntegerBounds) {
  EXPECT_EQ(canonical_of("[9007199254740991,-9007199254740991]"), "[9007199254740991,-9007199254740991]");
  EXPECT_EQ(canonical_of("9007199254740992"), std::string("<error: ") + kUnsafeIntegerFault + ">");
  EXPECT_EQ(canonical_of("{\"a\":[-9007199254740992]}"), std::string("<error: ") + kUnsafeIntegerFault + ">");

  const Json refused[] = {Json(std::uint64_t{9007199254740992}), Json(std::int64_t{9007199254740992}),
                          Json(std::int64_t{-9007199254740992}), Json(std::numeric_limits<std::int64_t>::min()),
                          Json(std::numeric_limits<std::uint64_t>::max())};
  for (const Json& value : refused) {
    auto out = canonical::json(value);
    ASSERT_FALSE(out) << value.dump();
    EXPECT_EQ(out.error().message, kUnsafeIntegerFault);
  }
}

TEST(CanonicalJson, NonFiniteFloatsAreRefusedAlsoInsideRecords) {
  auto nan = canonical::json(Json::array({1, std::nan("")}));
  ASSERT_FALSE(nan);
  EXPECT_EQ(nan.error().message, "RFC 8785 canonicalization failed: invalid float value");

  probe::Reading reading{"s", std::numeric_limits<double>::infinity(), {}};
  auto digest = canonical::sha256(reading);
  ASSERT_FALSE(digest);
  EXPECT_EQ(digest.error().message, "RFC 8785 canonicalization failed: invalid float value");
}

// Text that is not UTF-8 would be written in its lossy form, so two texts
// would share one digest: it is refused wherever it stands, in a value, in a
// record or as a member name.
TEST(CanonicalJson, TextThatIsNotUtf8IsRefusedNotReplaced) {
  constexpr std::string_view kRefusal = "RFC 8785 canonicalization failed: text that is not UTF-8";
  for (const std::string bad : {"\xff", "zone\xe2\x82", "\xed\xa0\x80"}) {
    SCOPED_TRACE(::testing::PrintToString(bad));
    for (const Json& value : {Json(bad), Json::array({1, bad}), Json::object({{bad, 1}}), Json::object({{"a", bad}})}) {
      auto text = canonical::json(value);
      ASSERT_FALSE(text) << *text;
      EXPECT_EQ(text.error().message, kRefusal);
      auto checked = canonical::check(value);
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message, kRefusal);
    }
    probe::Reading reading{bad, 1.0, {}};
    auto digest = canonical::sha256(reading);
    ASSERT_FALSE(digest);
    EXPECT_EQ(digest.error().message, kRefusal);
    auto value_digest = canonical::value_sha256(reading);
    ASSERT_FALSE(value_digest);
    EXPECT_EQ(value_digest.error().message, kRefusal);
    json::JsonMap tags;
    tags[bad] = Json(1);
    auto keyed = canonical::sha256(probe::Reading{"s", 1.0, tags});
    ASSERT_FALSE(keyed);
    EXPECT_EQ(keyed.error().message, kRefusal);
  }
  EXPECT_TRUE(canonical::json(Json("caf\u00e9 \U0001F600")));
}

// check() refuses exactly what json() refuses, with the same text, also when
// a value holds more than one offending number.
TEST(CanonicalCheck, RefusesWhatTheTextWouldRefuse) {
  const Json values[] = {*json::parse(R"({"a":[1,2.5,"x"],"b":null})"), Json(std::uint64_t{9007199254740992}),
                         Json::array({1, std::nan("")}),
                         Json::object({{"b", std::nan("")}, {"a", std::int64_t{-9007199254740992}}}),
                         Json::object({{"a", std::nan("")}, {"b", std::int64_t{-9007199254740992}}})};
  for (const Json& value : values) {
    auto checked = canonical::check(value);
    auto text = canonical::json(value);
    ASSERT_EQ(checked.has_value(), text.has_value()) << value.dump();
    if (!text) {
      EXPECT_EQ(checked.error().message, text.error().message) << value.dump();
    }
  }
  std::unordered_map<std::string, Json> changes{{"z", Json(std::uint64_t{1} << 60)}, {"a", Json(std::numeric_limits<double>::infinity())}};
  auto checked = canonical::check(changes);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, canonical::json(json::to_value(changes)).error().message);
}

TEST(CanonicalSha256, SameMembersInAnyInsertionOrderGiveOneDigest) {
  json::JsonMap first;
  json::JsonMap second;
  const char* keys[] = {"zeta", "alpha", "mu", "\u00e9", "beta", "k1", "k10", "k2"};
  for (int i = 0; i < 8; ++i) first[keys[i]] = i;
  for (int i = 7; i >= 0; --i) second[keys[i]] = i;
  auto a = canonical::sha256(first);
  auto b = canonical::sha256(second);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*canonical::json(first), *canonical::json(second));

  probe::Reading x{"s", 1.5, first};
  probe::Reading y{"s", 1.5, second};
  auto dx = canonical::sha256(x);
  ASSERT_TRUE(dx);
  EXPECT_EQ(*dx, *canonical::sha256(y));
  EXPECT_EQ(dx->size(), 64u);
  EXPECT_EQ(dx->find_first_not_of("0123456789abcdef"), std::string::npos);
}

// Writing straight into the canonical writer gives the text of the value the
// same calls build, whatever order the members come in, a key given twice
// included.
TEST(CanonicalTextWriter, AgreesWithTheValueTheSameCallsBuild) {
  using Calls = void (*)(json::Writer&);
  const Calls cases[] = {
      [](json::Writer& w) { w.string("\u20ac \"quoted\" \\ \x01"); },
      [](json::Writer& w) {
        w.begin_object();
        w.key("b");
        w.unsigned_integer(1);
        w.key("a");
        w.signed_integer(-2);
        w.key("b");
        w.floating(2.5);
        w.end_object();
      },
      [](json::Writer& w) {
        w.begin_array();
        w.begin_object();
        w.key("\uFB33");
        w.null();
        w.key("\U0001F600");
        w.boolean(true);
        w.key("\r");
        w.begin_array();
        w.end_array();
        w.key("\u00f6");
        w.begin_object();
        w.end_object();
        w.end_object();
        w.value(*json::parse(R"({"z":[1e21,1e-7,-0.0],"y":"\u0000"})"));
        w.floating32(0.1f);
        w.end_array();
      },
      [](json::Writer& w) {
        w.begin_object();
        w.key("x");
        w.begin_object();
        w.key("d");
        w.signed_integer(4);
        w.key("c");
        w.begin_object();
        w.key("f");
        w.unsigned_integer(6);
        w.key("e");
        w.unsigned_integer(5);
        w.end_object();
        w.end_object();
        w.key("a");
        w.begin_array();
        w.string("");
        w.end_array();
        w.end_object();
      },
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::string straight;
    canonical::TextWriter writer(straight);
    cases[i](writer);
    json::ValueWriter builder;
    cases[i](builder);
    EXPECT_FALSE(writer.error()) << i;
    EXPECT_EQ(straight, *canonical::json(builder.take())) << i;
  }
}

// The digest of a record's generic value, written without the value: the
// value's digest, or the value's first refusal (its maps in key order); a
// record's own non-finite float is null in the value, and so passes.
TEST(CanonicalValueSha256, AgreesWithTheDigestOfTheValue) {
  const double kInf = std::numeric_limits<double>::infinity();
  const probe::Reading cases[] = {
      {"s", 1.5, {}},
      {"\u00e9", -0.0, {{"\U0001F600", Json(1e21)}, {"\uFB33", Json::array({5e-324, Json::object()})}}},
      {"s", kInf, {}},
      {"s", 1, {{"b", Json(std::uint64_t{1} << 60)}, {"a", Json(std::nan(""))}}},
      {"s", 1, {{"a", Json(std::uint64_t{1} << 60)}, {"b", Json(-kInf)}}},
  };
  for (const probe::Reading& reading : cases) {
    const std::string label = json::write(json::to_value(reading));
    auto reference = canonical::sha256(json::to_value(reading));
    auto digest = canonical::value_sha256(reading);
    ASSERT_EQ(digest.has_value(), reference.has_value()) << label;
    EXPECT_EQ(digest ? *digest : digest.error().message, reference ? *reference : reference.error().message)
        << label;
  }
}

// A 32-bit float is written as the number its compact text says, straight
// from a record, from the record's generic value and from its compact text
// alike; one that is not finite is refused, as a double is.
TEST(CanonicalJson, FloatsAreTheNumberTheirCompactTextSays) {
  struct Case {
    float value;
    const char* canonical;
  };
  const Case cases[] = {
      {0.93f, R"({"f":0.93})"},
      {0.1f, R"({"f":0.1})"},
      {0x1p-149f, R"({"f":1e-45})"},
      {1e-40f, R"({"f":1e-40})"},
      {0x1.5c87fap-84f, R"({"f":7.0385307e-26})"},
      {std::numeric_limits<float>::max(), R"({"f":3.4028235e+38})"},
      {3.4e38f, R"({"f":3.4e+38})"},
      {16777217.0f, R"({"f":16777216})"},
      {-0.0f, R"({"f":0})"},
      {2.0f, R"({"f":2})"},
  };
  for (const Case& c : cases) {
    const std::map<std::string, float> record{{"f", c.value}};
    EXPECT_EQ(*canonical::json(record), c.canonical);
    EXPECT_EQ(*canonical::json(json::to_value(record)), c.canonical);
    EXPECT_EQ(*canonical::json_of_text(json::write(record)), c.canonical);
    EXPECT_EQ(*canonical::sha256(record), canonical::sha256_hex(c.canonical));
    EXPECT_EQ(*canonical::value_sha256(record), canonical::sha256_hex(c.canonical));
  }
  const std::map<std::string, float> not_finite{{"f", std::numeric_limits<float>::quiet_NaN()}};
  EXPECT_EQ(canonical::json(not_finite).error().message, "RFC 8785 canonicalization failed: invalid float value");
}

TEST(CanonicalSha256, DigestOfKnownText) {
  EXPECT_EQ(*canonical::sha256(Json::object()),
            "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
  EXPECT_EQ(canonical::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(CanonicalSha256, RawDigestIsTheBytesOfTheHexForm) {
  for (std::string_view text : {"", "abc", "a longer text of more than one block of sixty-four bytes, to be sure"}) {
    const canonical::Sha256Digest digest = canonical::sha256_digest(text);
    std::string hex;
    for (unsigned char byte : digest) hex += fmt::format("{:02x}", byte);
    EXPECT_EQ(hex, canonical::sha256_hex(text)) << text;
  }
  EXPECT_EQ(canonical::sha256_digest("abc")[0], 0xba);
  EXPECT_EQ(canonical::sha256_digest("abc")[31], 0xad);
}

}  // namespace
