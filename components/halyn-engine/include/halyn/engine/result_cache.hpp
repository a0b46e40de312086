// The result cache: answers repeated calls of tools that declare a
// time-to-live.
//
// Only tools given a time-to-live with `enable_caching` are cached. An entry
// keeps the time-to-live its tool had when it was stored, and leaves the
// cache only when a lookup finds it expired; there is no capacity limit. The
// key depends on the tool name and the parameters only, never on the action,
// session or tenant.
//
// Thread-safety: any number of tasks may use one cache at once; the two maps
// have their own locks, never held together.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/async_mutex.hpp"
#include "halyn/core/async_rw_lock.hpp"
#include "halyn/core/clock.hpp"
#include "halyn/core/json.hpp"

namespace halyn_engine::cache {

struct CacheEntry {
  halyn_core::json::Json value;
  halyn_core::MonotonicClock::time_point inserted_at;
  std::chrono::nanoseconds ttl{0};

  // Strictly older than `ttl`: an entry exactly `ttl` old is still fresh.
  bool is_expired(halyn_core::MonotonicClock::time_point now) const { return now - inserted_at > ttl; }
};

// The tool name, ":", and the SipHash-1-3 (zero key) of the parameters'
// compact JSON with keys in order followed by the byte 0xFF, in lower-case
// hexadecimal without leading zeros.
std::string cache_key(std::string_view tool, const halyn_core::json::Json& parameters);

class ResultCache {
 public:
  // `clock` must outlive the cache.
  explicit ResultCache(halyn_core::MonotonicClock& clock = halyn_core::steady_clock_source()) : clock_(&clock) {}

  // Caches the tool's results for `ttl_secs` whole seconds from now on.
  boost::asio::awaitable<void> enable_caching(std::string tool, std::uint64_t ttl_secs);
  // A fresh entry's value (a hit), or none (a miss; an expired entry is
  // removed). A tool that is not cached answers none and counts nothing.
  // The arguments must stay live until the call completes.
  boost::asio::awaitable<std::optional<halyn_core::json::Json>> get(const std::string& tool,
                                                                    const halyn_core::json::Json& parameters);
  // Stores a copy of the value for a cached tool; copies nothing for any
  // other. The arguments must stay live until the call completes.
  boost::asio::awaitable<void> put(const std::string& tool, const halyn_core::json::Json& parameters,
                                   const halyn_core::json::Json& value);

  // False when the tool certainly has no time-to-live at this instant, so
  // that get and put would do nothing for it; true when it has one or when
  // telling would mean waiting. Spares a dispatch the coroutines of both.
  bool may_cache(std::string_view tool);

  std::uint64_t hits() const { return hits_.load(std::memory_order_relaxed); }
  std::uint64_t misses() const { return misses_.load(std::memory_order_relaxed); }

 private:
  boost::asio::awaitable<std::optional<std::chrono::nanoseconds>> ttl_of(const std::string& tool);

  halyn_core::MonotonicClock* clock_;
  // Read twice by every one-shot dispatch, concurrent ones included, and
  // written only when caching is enabled: readers share it.
  halyn_core::AsyncRwLocked<std::map<std::string, std::chrono::nanoseconds, std::less<>>> ttls_;
  halyn_core::AsyncMutex entries_mutex_;
  std::unordered_map<std::string, CacheEntry> entries_;
  std::atomic<std::uint64_t> hits_{0};
  std::atomic<std::uint64_t> misses_{0};
};

}  // namespace halyn_engine::cache
