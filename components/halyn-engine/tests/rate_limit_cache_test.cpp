#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/engine/rate_limit.hpp"
#include "halyn/engine/result_cache.hpp"
#include "halyn/testing/manual_clock.hpp"

namespace halyn_engine {
namespace {

using halyn_core::block_on;
using json = halyn_core::json::Json;
using namespace std::chrono_literals;
using rate_limit::RateLimit;
using rate_limit::RateLimiter;
using rate_limit::TokenBucket;
using halyn_testing::ManualClock;

TEST(RateLimiter, BurstThenOneCallPerShareOfTheInterval) {
  ManualClock clock;
  RateLimiter limiter(clock);
  block_on(limiter.set_limit("fetch", RateLimit{2, 1.0}));
  EXPECT_TRUE(block_on(limiter.acquire("fetch")));
  EXPECT_TRUE(block_on(limiter.acquire("fetch")));
  EXPECT_EQ(clock.slept(), 0ns);
  EXPECT_TRUE(block_on(limiter.acquire("fetch")));
  EXPECT_NEAR(std::chrono::duration<double>(clock.slept()).count(), 0.5, 1e-6);
}

TEST(RateLimiter, UnlimitedToolsAndZeroIntervalsNeverWait) {
  ManualClock clock;
  RateLimiter limiter(clock);
  block_on(limiter.set_limit("free", RateLimit{1, 0.0}));
  block_on(limiter.set_limit("nan", RateLimit{3, std::numeric_limits<double>::quiet_NaN()}));
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(block_on(limiter.acquire("free")));
    EXPECT_TRUE(block_on(limiter.acquire("nan")));
    EXPECT_TRUE(block_on(limiter.acquire("unlisted")));
  }
  EXPECT_EQ(clock.slept(), 0ns);
}

TEST(RateLimiter, LimitsThatCanNeverAdmitFailAtOnce) {
  struct Case {
    RateLimit limit;
    int admitted;  // calls of the full bucket before the refusal
  };
  const Case cases[] = {
      {{0, 1.0}, 0},
      {{0, 0.0}, 0},
      {{2, -1.0}, 2},
      {{1, std::numeric_limits<double>::infinity()}, 1},
  };
  for (const Case& c : cases) {
    ManualClock clock;
    RateLimiter limiter(clock);
    block_on(limiter.set_limit("t", c.limit));
    for (int i = 0; i < c.admitted; ++i) EXPECT_TRUE(block_on(limiter.acquire("t")));
    auto refused = block_on(limiter.acquire("t"));
    ASSERT_FALSE(refused) << c.limit.max_calls << "/" << c.limit.interval_secs;
    EXPECT_EQ(refused.error().message, "tool 't' has a rate limit that can never admit a call");
    EXPECT_EQ(clock.slept(), 0ns);
  }
}

TEST(RateLimiter, SettingALimitAgainRefillsTheBucket) {
  ManualClock clock;
  RateLimiter limiter(clock);
  block_on(limiter.set_limit("t", RateLimit{1, 10.0}));
  EXPECT_TRUE(block_on(limiter.acquire("t")));
  block_on(limiter.set_limit("t", RateLimit{1, 10.0}));
  EXPECT_TRUE(block_on(limiter.acquire("t")));
  EXPECT_EQ(clock.slept(), 0ns);
}

TEST(TokenBucket, RefillsFromElapsedTimeUpToCapacity) {
  auto start = halyn_core::MonotonicClock::time_point(1h);
  TokenBucket bucket(2.0, 2.0, start);
  EXPECT_TRUE(bucket.try_consume(start));
  EXPECT_TRUE(bucket.try_consume(start));
  EXPECT_FALSE(bucket.try_consume(start));
  EXPECT_DOUBLE_EQ(bucket.time_until_available(start + 250ms), 0.25);
  EXPECT_DOUBLE_EQ(bucket.time_until_available(start - 1s), 0.25);  // a clock reading earlier adds nothing
  EXPECT_TRUE(bucket.try_consume(start + 500ms));
  bucket.time_until_available(start + 1h);
  EXPECT_DOUBLE_EQ(bucket.tokens(), 2.0);
}

TEST(CacheKey, ToolColonHexOfSortedCompactParameters) {
  auto parameters = halyn_core::json::parse(R"({"b":2,"a":{"y":1,"x":[true,null]}})").value();
  auto reordered = halyn_core::json::parse(R"({"a":{"x":[true,null],"y":1},"b":2})").value();
  EXPECT_EQ(cache::cache_key("fetch", parameters), cache::cache_key("fetch", reordered));
  EXPECT_NE(cache::cache_key("fetch", parameters), cache::cache_key("other", parameters));
  // The digest of the bytes "{}" and 0xFF by an independent SipHash-1-3.
  EXPECT_EQ(cache::cache_key("t", json::object()), "t:5477a4babbc26733");
}

TEST(ResultCache, EntriesExpireStrictlyAfterTheirTimeToLive) {
  ManualClock clock;
  cache::ResultCache results(clock);
  json parameters{{"q", "x"}};
  block_on(results.enable_caching("t", 10));
  block_on(results.put("t", parameters, json(42)));
  clock.advance(10s);
  EXPECT_EQ(block_on(results.get("t", parameters)), json(42));
  EXPECT_EQ(results.hits(), 1u);
  clock.advance(1ns);
  EXPECT_EQ(block_on(results.get("t", parameters)), std::nullopt);
  EXPECT_EQ(results.misses(), 1u);
  EXPECT_EQ(block_on(results.get("t", parameters)), std::nullopt);  // removed, still a miss
  EXPECT_EQ(results.misses(), 2u);
}

TEST(ResultCache, UncachedToolsStoreAndCountNothing) {
  ManualClock clock;
  cache::ResultCache results(clock);
  block_on(results.put("plain", json::object(), json(1)));
  EXPECT_EQ(block_on(results.get("plain", json::object())), std::nullopt);
  EXPECT_EQ(results.hits() + results.misses(), 0u);
}

TEST(ResultCache, EntriesKeepTheTimeToLiveTheyWereStoredWith) {
  ManualClock clock;
  cache::ResultCache results(clock);
  block_on(results.enable_caching("t", 1));
  block_on(results.put("t", json::object(), json("v")));
  block_on(results.enable_caching("t", 100));
  clock.advance(2s);
  EXPECT_EQ(block_on(results.get("t", json::object())), std::nullopt);
}

}  // namespace
}  // namespace halyn_engine
