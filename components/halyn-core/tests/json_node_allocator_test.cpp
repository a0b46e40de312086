// Json values and JsonMaps keep freed blocks per thread: values move between
// threads, the cache stays bounded, and a thread ending with a full cache
// frees it. A JsonMap iterates in the order std::unordered_map gives, which
// callers see (the write set lists expected effects in it).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "halyn/core/json_codec.hpp"

namespace {

namespace json = halyn_core::json;
using json::Json;

// A document of many small blocks: objects, arrays and strings past the
// short-string size.
std::string document(int items) {
  std::string text = "[";
  for (int i = 0; i < items; ++i) {
    if (i != 0) text += ",";
    text += R"({"id":"item number )" + std::to_string(i) + R"( of the document","tags":["a","b"],"n":)" +
            std::to_string(i) + "}";
  }
  return text + "]";
}

TEST(JsonNodeCache, ValuesMoveBetweenThreads) {
  const std::string text = document(2000);
  const Json expected = *json::parse(text);

  Json built_there;
  std::thread([&] { built_there = *json::parse(text); }).join();
  EXPECT_TRUE(json::exactly_equal(built_there, expected));

  Json built_here = *json::parse(text);
  std::thread([value = std::move(built_here), &expected]() mutable {
    EXPECT_TRUE(json::exactly_equal(value, expected));
    value = nullptr;  // frees here, into this thread's cache, which ends with it
  }).join();

  std::vector<std::thread> threads;
  std::vector<Json> results(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) results[t] = *json::parse(text);
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& value : results) EXPECT_TRUE(json::exactly_equal(value, expected));
}

TEST(JsonNodeCache, StaysWithinItsBound) {
  const std::string text = document(50000);
  {
    Json value = *json::parse(text);
    EXPECT_EQ(value.size(), 50000u);
  }
  if (json::internal::kNodeCacheBytes != 0) EXPECT_GT(json::internal::cached_node_bytes(), 0u);
  EXPECT_LE(json::internal::cached_node_bytes(), json::internal::kNodeCacheBytes);
}

// Vectors of records holding maps move them when they grow.
static_assert(std::is_nothrow_move_constructible_v<json::JsonMap>);

TEST(JsonNodeCache, MapsIterateAsTheStandardMap) {
  const std::vector<std::vector<std::string>> cases = {
      {"key"},
      {"key", "value"},
      {"value", "key"},
      {"zeta", "alpha", "mu", "\u00e9", "beta", "k1", "k10", "k2"},
      {"k2", "k10", "k1", "beta", "\u00e9", "mu", "alpha", "zeta", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j"},
  };
  for (const auto& keys : cases) {
    json::JsonMap ours;
    std::unordered_map<std::string, Json> standard;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      ours.insert_or_assign(keys[i], Json(i));
      standard.insert_or_assign(keys[i], Json(i));
    }
    std::vector<std::string> ours_order;
    std::vector<std::string> standard_order;
    for (const auto& [key, value] : ours) ours_order.push_back(key);
    for (const auto& [key, value] : standard) standard_order.push_back(key);
    EXPECT_EQ(ours_order, standard_order) << keys.size() << " keys";
  }
}

TEST(JsonNodeCache, MapsMoveBetweenThreads) {
  auto build = [] {
    json::JsonMap map;
    for (int i = 0; i < 500; ++i) map["key number " + std::to_string(i)] = *json::parse(R"({"a":[1,"two"]})");
    return map;
  };
  const json::JsonMap expected = build();

  json::JsonMap built_there;
  std::thread([&] { built_there = build(); }).join();
  EXPECT_EQ(json::write(built_there), json::write(expected));

  std::thread([map = build(), &expected]() mutable {
    EXPECT_EQ(json::write(map), json::write(expected));
    map.clear();  // frees here, into this thread's cache, which ends with it
  }).join();
}

// A string list reads and writes as the standard vector does, on the tape
// and on the text reader's path (an escape, a fault), and its arrays move
// between threads.
TEST(JsonNodeCache, StringListsReadAsStandardListsAndMoveBetweenThreads) {
  const std::vector<std::string> texts = {
      "[]",
      R"(["a"])",
      R"([ "k0" , "a string well past the short-string size" ])",
      R"(["\u00e9\n", "plain"])",
      R"(["a", 1])",
      R"(["a")",
      R"({"a": "b"})",
      "null",
  };
  for (const auto& text : texts) {
    const auto ours = json::read<json::StringList>(text);
    const auto standard = json::read<std::vector<std::string>>(text);
    ASSERT_EQ(ours.has_value(), standard.has_value()) << text;
    if (ours) {
      EXPECT_EQ(std::vector<std::string>(ours->begin(), ours->end()), *standard) << text;
      EXPECT_EQ(json::write(*ours), json::write(*standard)) << text;
    } else {
      EXPECT_EQ(ours.error().message, standard.error().message) << text;
      EXPECT_EQ(ours.error().kind, standard.error().kind) << text;
    }
  }

  json::StringList built_there;
  std::thread([&] { built_there = *json::read<json::StringList>(R"(["one", "two", "three"])"); }).join();
  EXPECT_EQ(json::write(built_there), R"(["one","two","three"])");
  std::thread([list = std::move(built_there)]() mutable {
    EXPECT_EQ(list.size(), 3u);
    list = {};  // frees here, into this thread's cache, which ends with it
  }).join();
}

}  // namespace
