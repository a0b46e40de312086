// Objects of the value model: whichever way members arrive (built key by
// key, converted from a map, parsed, merged), they iterate in ascending byte
// order of their keys, each key once, as a std::map of the same members.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "halyn/core/json_codec.hpp"

namespace {

namespace json = halyn_core::json;
using json::Json;

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

struct BuildCase {
  const char* name;
  Json (*build)();
  const char* compact;
};

const BuildCase kBuilds[] = {
    {"key by key, out of order",
     [] {
       Json j = Json::object();
       for (const char* k : {"m", "b", "z", "a", "b"}) j[k] = k;
       return j;
     },
     R"({"a":"a","b":"b","m":"m","z":"z"})"},
    {"initializer list keeps the first of a key given twice",
     [] { return Json::object({{"b", 1}, {"a", 2}, {"b", 3}}); }, R"({"a":2,"b":1})"},
    {"from a std::map", [] { return Json(std::map<std::string, int>{{"y", 1}, {"x", 2}}); }, R"({"x":2,"y":1})"},
    {"from an unordered_map",
     [] {
       return Json(std::unordered_map<std::string, int>{{"k3", 3}, {"k1", 1}, {"k2", 2}, {"a", 0}});
     },
     R"({"a":0,"k1":1,"k2":2,"k3":3})"},
    {"parsed, last of a key given twice", [] { return *json::parse(R"({"b":1,"a":2,"b":3,"a":4})"); },
     R"({"a":4,"b":3})"},
    {"byte order, not UTF-16 order",
     [] { return *json::parse("{\"\\uffff\":1,\"\\ud83d\\ude00\":2,\"\\u00e9\":3,\"Z\":4,\"a\":5}"); },
     "{\"Z\":4,\"a\":5,\"\xc3\xa9\":3,\"\xef\xbf\xbf\":1,\"\xf0\x9f\x98\x80\":2}"},
    {"merged by update",
     [] {
       Json j = Json::object({{"b", 1}, {"d", 2}});
       j.update(Json::object({{"c", 3}, {"a", 4}, {"d", 5}}));
       return j;
     },
     R"({"a":4,"b":1,"c":3,"d":5})"},
    {"inserted from another object's range",
     [] {
       Json j = Json::object({{"b", 1}});
       const Json other = Json::object({{"c", 3}, {"a", 4}, {"b", 5}});
       j.insert(other.begin(), other.end());
       return j;
     },
     R"({"a":4,"b":1,"c":3})"},
};

TEST(JsonObject, MembersIterateInByteOrderOfTheirKeysEachOnce) {
  for (const auto& c : kBuilds) {
    SCOPED_TRACE(c.name);
    const Json j = c.build();
    EXPECT_EQ(json::write(j), c.compact);
    EXPECT_EQ(j.dump(), c.compact);
    const auto keys = keys_of(j);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
  }
}

TEST(JsonObject, LooksUpErasesAndComparesByKey) {
  Json j = *json::parse(R"({"alpha":1,"beta":[2],"gamma":{"x":null}})");
  EXPECT_TRUE(j.contains("beta"));
  EXPECT_TRUE(j.contains(std::string_view("gamma")));
  EXPECT_FALSE(j.contains("delta"));
  EXPECT_EQ(j.count("alpha"), 1u);
  EXPECT_EQ(j.at("beta"), Json::array({2}));
  EXPECT_EQ(j.value("delta", 7), 7);
  EXPECT_THROW((void)j.at("delta"), Json::out_of_range);
  EXPECT_EQ(j.find("gamma").value(), Json::object({{"x", nullptr}}));
  EXPECT_EQ(j.find("zeta"), j.end());

  EXPECT_EQ(j.erase("beta"), 1u);
  EXPECT_EQ(j.erase("beta"), 0u);
  j.erase(j.find("alpha"));
  EXPECT_EQ(json::write(j), R"({"gamma":{"x":null}})");

  const Json a = *json::parse(R"({"b":1,"a":[1,{"c":2}]})");
  const Json b = *json::parse(R"({"a":[1,{"c":2}],"b":1})");
  EXPECT_TRUE(json::exactly_equal(a, b));
  EXPECT_EQ(a, b);
  EXPECT_FALSE(json::exactly_equal(a, *json::parse(R"({"a":[1,{"c":2}],"b":1.0})")));
  EXPECT_FALSE(json::exactly_equal(a, *json::parse(R"({"a":[1,{"c":2}],"c":1})")));
  EXPECT_EQ((a.get<std::map<std::string, Json>>().begin()->first), "a");
}

}  // namespace
