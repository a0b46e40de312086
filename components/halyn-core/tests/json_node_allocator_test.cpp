// Json values keep freed blocks per thread: values move between threads, the
// cache stays bounded, and a thread ending with a full cache frees it.
#include <gtest/gtest.h>

#include <string>
#include <thread>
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

}  // namespace
