#include "halyn/inference/breakers/circuit_breaker.hpp"

#include <algorithm>
#include <limits>

#include "halyn/core/clock.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/text.hpp"

namespace halyn_inference::breakers {
namespace {
constexpr std::string_view kBreakerTarget = "halyn_inference::routing_ext";
}  // namespace

void CircuitBreaker::open() {
  state = CircuitState::open;
  opened_at = halyn_core::unix_seconds(*clock_);
  trips += 1;
}

bool CircuitBreaker::allow_request() {
  switch (state) {
    case CircuitState::closed: return true;
    case CircuitState::half_open: return false;
    case CircuitState::open: {
      std::uint64_t now = halyn_core::unix_seconds(*clock_);
      std::uint64_t elapsed = now > opened_at ? now - opened_at : 0;
      if (elapsed < cooldown_secs) return false;
      state = CircuitState::half_open;
      halyn_core::log::debug(kBreakerTarget, "circuit breaker: Open → HalfOpen (cooldown expired)");
      return true;
    }
  }
  return false;
}

void CircuitBreaker::record_failure() {
  failures += 1;
  switch (state) {
    case CircuitState::closed:
      if (failures >= failure_threshold) {
        open();
        halyn_core::log::warn(kBreakerTarget, "circuit breaker: Closed → Open",
                              {{"failures", failures}, {"trips", trips}});
      }
      break;
    case CircuitState::open: break;
    case CircuitState::half_open:
      open();
      halyn_core::log::warn(kBreakerTarget, "circuit breaker: HalfOpen → Open (probe failed)");
      break;
  }
}

void CircuitBreaker::record_success() {
  switch (state) {
    case CircuitState::closed: failures = 0; break;
    case CircuitState::open: break;
    case CircuitState::half_open:
      state = CircuitState::closed;
      failures = 0;
      halyn_core::log::info(kBreakerTarget, "circuit breaker: HalfOpen → Closed (probe succeeded)");
      break;
  }
}

CircuitBreaker& CircuitBreakerRegistry::get_or_create(std::string_view key) {
  auto it = breakers_.find(key);
  if (it == breakers_.end()) {
    it = breakers_.emplace(std::string(key), CircuitBreaker(*clock_, cooldown_secs_, failure_threshold_)).first;
  }
  return it->second;
}

std::optional<std::uint64_t> CircuitBreakerRegistry::blocked_until(std::string_view key) const {
  auto it = breakers_.find(key);
  if (it == breakers_.end() || it->second.state != CircuitState::open) return std::nullopt;
  const CircuitBreaker& b = it->second;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  return b.cooldown_secs > kMax - b.opened_at ? kMax : b.opened_at + b.cooldown_secs;
}

bool is_provider_transient(std::optional<std::uint16_t> status, std::string_view error_text) {
  if (status) return *status == 408 || *status == 429 || *status >= 500;
  return halyn_core::contains_any(halyn_core::ascii_lower(error_text),
                                  {"timed out", "timeout", "connection reset", "connection refused",
                                   "connection closed", "broken pipe", "unexpected eof", "api returned 5",
                                   "api returned 429", "api returned 408"});
}

std::size_t demote_provider(std::string_view provider, std::vector<std::string>& ids, const ProviderOf& provider_of) {
  auto moved = std::stable_partition(ids.begin(), ids.end(), [&](const std::string& id) {
    auto p = provider_of(id);
    return !p || *p != provider;
  });
  return static_cast<std::size_t>(ids.end() - moved);
}

std::optional<std::string> first_cross_provider(std::string_view provider, const std::vector<std::string>& ids,
                                                const ProviderOf& provider_of) {
  for (const auto& id : ids) {
    auto p = provider_of(id);
    if (p && *p != provider) return id;
  }
  return std::nullopt;
}

}  // namespace halyn_inference::breakers
