// The engine's failure memory per model: a circuit breaker per model id that
// opens after repeated failures, refuses the model for a cool-down, then lets
// one probe through; and the provider tests the pipeline reorders its chain by.
//
//   state     allow_request                      record_failure (failures += 1)     record_success
//   Closed    true                               opens at failures >= threshold     failures = 0
//   Open      after the cool-down: HalfOpen,     nothing more                       nothing
//             true (this is the probe); false
//   HalfOpen  false                              opens again                        Closed, failures = 0
//
// Opening sets `opened_at` to now and adds one trip. Elapsed time is now minus
// `opened_at`, floored at 0, so a clock set back keeps a breaker open. Events
// go to target "halyn_inference::routing_ext".
//
// Thread-safety: none of its own. The engine keeps one registry behind one
// mutual-exclusion lock, held for every operation (the router's
// allow_request-then-blocked_until included), so choosing the probe is atomic.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/clock.hpp"

namespace halyn_inference::breakers {

enum class CircuitState : std::uint8_t { closed, open, half_open };

class CircuitBreaker {
 public:
  CircuitBreaker(const halyn_core::WallClock& clock, std::uint64_t cooldown_secs, std::uint32_t failure_threshold)
      : cooldown_secs(cooldown_secs), failure_threshold(failure_threshold), clock_(&clock) {}

  bool allow_request();
  void record_failure();
  void record_success();

  std::uint64_t cooldown_secs = 0;
  std::uint64_t opened_at = 0;
  std::uint32_t failures = 0;
  std::uint32_t failure_threshold = 0;
  std::uint32_t trips = 0;
  CircuitState state = CircuitState::closed;

 private:
  void open();
  const halyn_core::WallClock* clock_;
};

class CircuitBreakerRegistry {
 public:
  CircuitBreakerRegistry(std::uint64_t cooldown_secs, std::uint32_t failure_threshold,
                         const halyn_core::WallClock& clock = halyn_core::system_clock_source())
      : cooldown_secs_(cooldown_secs), failure_threshold_(failure_threshold), clock_(&clock) {}

  // The key's breaker, created Closed on first use; breakers are never removed.
  CircuitBreaker& get_or_create(std::string_view key);
  // When an open breaker's cool-down ends (possibly already past); none for
  // a key without a breaker or a breaker not Open. Never moves the breaker.
  std::optional<std::uint64_t> blocked_until(std::string_view key) const;
  void record_failure(std::string_view key) { get_or_create(key).record_failure(); }
  void record_success(std::string_view key) { get_or_create(key).record_success(); }

 private:
  std::map<std::string, CircuitBreaker, std::less<>> breakers_;
  std::uint64_t cooldown_secs_;
  std::uint32_t failure_threshold_;
  const halyn_core::WallClock* clock_;
};

// Whether a provider failure is worth trying another provider for: with a
// status, 408, 429 and 500 or more; without, the transport and server phrases.
bool is_provider_transient(std::optional<std::uint16_t> status, std::string_view error_text);

// A model id's provider, or none when the id is unknown.
using ProviderOf = std::function<std::optional<std::string>(std::string_view model_id)>;

// Moves the ids of `provider` (kept in order) behind all others (also kept in
// order; ids of unknown provider stay in front). Returns how many moved.
std::size_t demote_provider(std::string_view provider, std::vector<std::string>& ids, const ProviderOf& provider_of);

// The first id whose provider is known and is not `provider`.
std::optional<std::string> first_cross_provider(std::string_view provider, const std::vector<std::string>& ids,
                                                const ProviderOf& provider_of);

}  // namespace halyn_inference::breakers
