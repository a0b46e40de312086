// Goldens of the two-space indented form.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/record.hpp"

namespace json_pretty_test {

using halyn_core::json::Json;

struct Inner {
  std::string zeta;
  std::vector<int> alpha;
};

inline const auto& json_record(std::type_identity<Inner>) {
  using namespace halyn_core::json;
  static const Record<Inner> record("Inner", {field("zeta", &Inner::zeta), field("alpha", &Inner::alpha)});
  return record;
}

// Members declared out of byte order, to show the declared order is kept.
struct Outer {
  std::string name;
  double weight = 0;
  std::optional<Inner> inner;
  std::vector<Inner> items;
  Json extra;
};

inline const auto& json_record(std::type_identity<Outer>) {
  using namespace halyn_core::json;
  static const Record<Outer> record("Outer", {field("name", &Outer::name), field("weight", &Outer::weight),
                                              field("inner", &Outer::inner), field("items", &Outer::items),
                                              field("extra", &Outer::extra)});
  return record;
}

Json parsed(std::string_view text) { return *halyn_core::json::parse(text); }

TEST(JsonPretty, Goldens) {
  struct Case {
    std::string_view what;
    std::string written;
    std::string_view golden;
  };
  const Outer outer{
      .name = "n",
      .weight = 1.5,
      .inner = Inner{.zeta = "z", .alpha = {1, 2}},
      .items = {Inner{.zeta = "", .alpha = {}}},
      .extra = parsed(R"({"b":{"y":[],"x":{}},"a":[null,true,-3,0.1]})"),
  };
  const Case cases[] = {
      {"scalars", halyn_core::json::write_pretty(parsed("7")), "7"},
      {"empty containers on their line", halyn_core::json::write_pretty(parsed(R"({"a":[],"b":{}})")),
       "{\n  \"a\": [],\n  \"b\": {}\n}"},
      {"empty root array", halyn_core::json::write_pretty(parsed("[]")), "[]"},
      {"empty root object", halyn_core::json::write_pretty(parsed("{}")), "{}"},
      {"nested generic value, keys sorted", halyn_core::json::write_pretty(parsed(R"({"b":[1,[2,{"d":3,"c":4}]],"a":"x"})")),
       "{\n"
       "  \"a\": \"x\",\n"
       "  \"b\": [\n"
       "    1,\n"
       "    [\n"
       "      2,\n"
       "      {\n"
       "        \"c\": 4,\n"
       "        \"d\": 3\n"
       "      }\n"
       "    ]\n"
       "  ]\n"
       "}"},
      {"escapes as in the compact form", halyn_core::json::write_pretty(parsed(R"({"q\"k\\":"tab\t nl\n \u0001 é \u2028"})")),
       "{\n  \"q\\\"k\\\\\": \"tab\\t nl\\n \\u0001 é \u2028\"\n}"},
      {"records in declared order, generic members sorted", halyn_core::json::write_pretty(outer),
       "{\n"
       "  \"name\": \"n\",\n"
       "  \"weight\": 1.5,\n"
       "  \"inner\": {\n"
       "    \"zeta\": \"z\",\n"
       "    \"alpha\": [\n"
       "      1,\n"
       "      2\n"
       "    ]\n"
       "  },\n"
       "  \"items\": [\n"
       "    {\n"
       "      \"zeta\": \"\",\n"
       "      \"alpha\": []\n"
       "    }\n"
       "  ],\n"
       "  \"extra\": {\n"
       "    \"a\": [\n"
       "      null,\n"
       "      true,\n"
       "      -3,\n"
       "      0.1\n"
       "    ],\n"
       "    \"b\": {\n"
       "      \"x\": {},\n"
       "      \"y\": []\n"
       "    }\n"
       "  }\n"
       "}"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.written, c.golden) << c.what;
}

// The indented text reads back to the value the compact text gives.
TEST(JsonPretty, ReadsBackAsTheCompactForm) {
  const Json value = parsed(R"({"k":[{"a":"\u0000","b":[[],{}]},1e300,-0.0,18446744073709551615]})");
  const auto back = halyn_core::json::parse(halyn_core::json::write_pretty(value));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(halyn_core::json::write(*back), halyn_core::json::write(value));
}

}  // namespace json_pretty_test
