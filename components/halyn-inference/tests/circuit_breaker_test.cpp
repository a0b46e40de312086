#include <gtest/gtest.h>

#include <map>

#include "halyn/core/log.hpp"
#include "halyn/inference/breakers/circuit_breaker.hpp"
#include "halyn/testing/manual_clock.hpp"

namespace circuit_breaker_test {

using halyn_core::log::Level;
using halyn_inference::breakers::CircuitBreakerRegistry;
using halyn_inference::breakers::CircuitState;
using halyn_testing::ManualWallClock;
using std::chrono::seconds;

constexpr std::string_view kTarget = "halyn_inference::routing_ext";
constexpr std::uint64_t kStart = 1'767'225'600;

TEST(CircuitBreaker, ThirdFailureOpens) {
  ManualWallClock clock;
  CircuitBreakerRegistry registry(30, 3, clock);
  halyn_core::log::ScopedCapture capture;
  registry.record_failure("m");
  registry.record_failure("m");
  EXPECT_EQ(registry.get_or_create("m").state, CircuitState::closed);
  EXPECT_TRUE(capture.sink().events().empty());
  registry.record_failure("m");
  const auto& b = registry.get_or_create("m");
  EXPECT_EQ(b.state, CircuitState::open);
  EXPECT_EQ(b.opened_at, kStart);
  auto events = capture.sink().find(kTarget, "circuit breaker: Closed → Open");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, Level::warn);
  EXPECT_EQ(*events[0].field("failures"), 3);
  EXPECT_EQ(*events[0].field("trips"), 1);
  EXPECT_EQ(registry.blocked_until("m"), kStart + 30);
  EXPECT_FALSE(registry.get_or_create("m").allow_request());
}

TEST(CircuitBreaker, SuccessResetsFailures) {
  ManualWallClock clock;
  CircuitBreakerRegistry registry(30, 3, clock);
  for (int i = 0; i < 10; ++i) {
    registry.record_failure("m");
    registry.record_failure("m");
    registry.record_success("m");
  }
  EXPECT_EQ(registry.get_or_create("m").state, CircuitState::closed);
  EXPECT_EQ(registry.get_or_create("m").failures, 0u);
}

TEST(CircuitBreaker, ProbeCycle) {
  ManualWallClock clock;
  CircuitBreakerRegistry registry(0, 1, clock);
  halyn_core::log::ScopedCapture capture;
  registry.record_failure("m");
  auto& b = registry.get_or_create("m");
  EXPECT_TRUE(b.allow_request());
  EXPECT_EQ(b.state, CircuitState::half_open);
  EXPECT_FALSE(b.allow_request());
  EXPECT_FALSE(b.allow_request());
  EXPECT_EQ(registry.blocked_until("m"), std::nullopt);
  auto half = capture.sink().find(kTarget, "circuit breaker: Open → HalfOpen (cooldown expired)");
  ASSERT_EQ(half.size(), 1u);
  EXPECT_EQ(half[0].level, Level::debug);

  clock.advance(seconds(5));
  registry.record_failure("m");
  EXPECT_EQ(b.state, CircuitState::open);
  EXPECT_EQ(b.trips, 2u);
  EXPECT_EQ(b.failures, 2u);
  EXPECT_EQ(b.opened_at, kStart + 5);
  auto reopened = capture.sink().find(kTarget, "circuit breaker: HalfOpen → Open (probe failed)");
  ASSERT_EQ(reopened.size(), 1u);
  EXPECT_EQ(reopened[0].level, Level::warn);

  EXPECT_TRUE(b.allow_request());
  registry.record_success("m");
  EXPECT_EQ(b.state, CircuitState::closed);
  EXPECT_EQ(b.failures, 0u);
  auto closed = capture.sink().find(kTarget, "circuit breaker: HalfOpen → Closed (probe succeeded)");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].level, Level::info);
}

TEST(CircuitBreaker, ClockSetBackKeepsOpen) {
  ManualWallClock clock;
  CircuitBreakerRegistry registry(60, 1, clock);
  registry.record_failure("m");
  auto& b = registry.get_or_create("m");
  clock.advance(-seconds(3600));
  EXPECT_FALSE(b.allow_request());
  clock.set(ManualWallClock::time_point(seconds(kStart + 59)));
  EXPECT_FALSE(b.allow_request());
  clock.set(ManualWallClock::time_point(seconds(kStart + 60)));
  EXPECT_TRUE(b.allow_request());
}

TEST(CircuitBreaker, BlockedUntilPerState) {
  ManualWallClock clock;
  CircuitBreakerRegistry registry(10, 1, clock);
  EXPECT_EQ(registry.blocked_until("none"), std::nullopt);
  registry.get_or_create("closed");
  EXPECT_EQ(registry.blocked_until("closed"), std::nullopt);
  registry.record_failure("open");
  clock.advance(seconds(100));
  EXPECT_EQ(registry.blocked_until("open"), kStart + 10);  // already past, still reported
  EXPECT_EQ(registry.get_or_create("open").state, CircuitState::open);

  ManualWallClock before_epoch(ManualWallClock::time_point(-seconds(5)));
  CircuitBreakerRegistry saturating(std::numeric_limits<std::uint64_t>::max(), 1, before_epoch);
  saturating.record_failure("m");
  EXPECT_EQ(saturating.get_or_create("m").opened_at, 0u);
  EXPECT_EQ(saturating.blocked_until("m"), std::numeric_limits<std::uint64_t>::max());
}

TEST(ProviderTransient, StatusAndText) {
  using halyn_inference::breakers::is_provider_transient;
  const struct {
    std::optional<std::uint16_t> status;
    std::string text;
    bool transient;
  } cases[] = {
      {408, "", true},
      {429, "", true},
      {499, "timed out", false},
      {500, "", true},
      {503, "", true},
      {400, "", false},
      {std::nullopt, "Connection Reset by peer", true},
      {std::nullopt, "request TIMED OUT", true},
      {std::nullopt, "read timeout", true},
      {std::nullopt, "connection refused", true},
      {std::nullopt, "connection closed", true},
      {std::nullopt, "broken pipe", true},
      {std::nullopt, "unexpected EOF", true},
      {std::nullopt, "API returned 502", true},
      {std::nullopt, "api returned 429", true},
      {std::nullopt, "api returned 408", true},
      {std::nullopt, "api returned 400", false},
      {std::nullopt, "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_provider_transient(c.status, c.text), c.transient) << c.text;
}

TEST(ProviderOrder, DemoteAndCrossProvider) {
  const std::map<std::string, std::string, std::less<>> providers = {
      {"a", "openai"}, {"b", "anthropic"}, {"d", "openai"}};
  halyn_inference::breakers::ProviderOf provider_of = [&](std::string_view id) -> std::optional<std::string> {
    auto it = providers.find(id);
    if (it == providers.end()) return std::nullopt;
    return it->second;
  };
  std::vector<std::string> ids = {"a", "b", "c", "d"};
  EXPECT_EQ(halyn_inference::breakers::demote_provider("openai", ids, provider_of), 2u);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "c", "a", "d"}));
  EXPECT_EQ(halyn_inference::breakers::first_cross_provider("openai", {"a", "c", "b"}, provider_of), "b");
  EXPECT_EQ(halyn_inference::breakers::first_cross_provider("openai", {"a", "c", "d"}, provider_of), std::nullopt);
}

}  // namespace circuit_breaker_test
