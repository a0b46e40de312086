#include "halyn/engine/result_cache.hpp"

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/siphash.hpp"

namespace halyn_engine::cache {
namespace {

// Whole seconds as a duration that cannot overflow: longer than the clock
// can express means "never expires".
std::chrono::nanoseconds saturated_seconds(std::uint64_t secs) {
  constexpr auto kLongest = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds::max());
  if (secs >= static_cast<std::uint64_t>(kLongest.count())) return std::chrono::nanoseconds::max();
  return std::chrono::seconds(secs);
}

}  // namespace

std::string cache_key(std::string_view tool, const halyn_core::json::Json& parameters) {
  // Every call of a cached tool computes a key: the text buffer is reused.
  thread_local std::string text;
  text.clear();
  halyn_core::json::write_value(text, parameters);
  halyn_core::SipHasher13 hasher;
  hasher.write(text);
  hasher.write_byte(0xFF);
  return fmt::format("{}:{:x}", tool, hasher.finish());
}

boost::asio::awaitable<void> ResultCache::enable_caching(std::string tool, std::uint64_t ttl_secs) {
  auto ttls = co_await ttls_.write();
  ttls->insert_or_assign(std::move(tool), saturated_seconds(ttl_secs));
}

boost::asio::awaitable<std::optional<std::chrono::nanoseconds>> ResultCache::ttl_of(const std::string& tool) {
  auto ttls = co_await ttls_.read();
  auto it = ttls->find(tool);
  if (it == ttls->end()) co_return std::nullopt;
  co_return it->second;
}

bool ResultCache::may_cache(std::string_view tool) {
  auto ttls = ttls_.try_read();
  return !ttls || (*ttls)->contains(tool);
}

boost::asio::awaitable<std::optional<halyn_core::json::Json>> ResultCache::get(
    const std::string& tool, const halyn_core::json::Json& parameters) {
  if (!co_await ttl_of(tool)) co_return std::nullopt;
  std::string key = cache_key(tool, parameters);
  auto guard = co_await entries_mutex_.lock();
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    misses_.fetch_add(1, std::memory_order_relaxed);
    co_return std::nullopt;
  }
  if (it->second.is_expired(clock_->now())) {
    entries_.erase(it);
    misses_.fetch_add(1, std::memory_order_relaxed);
    co_return std::nullopt;
  }
  hits_.fetch_add(1, std::memory_order_relaxed);
  co_return it->second.value;
}

boost::asio::awaitable<void> ResultCache::put(const std::string& tool, const halyn_core::json::Json& parameters,
                                              const halyn_core::json::Json& value) {
  auto ttl = co_await ttl_of(tool);
  if (!ttl) co_return;
  std::string key = cache_key(tool, parameters);
  auto guard = co_await entries_mutex_.lock();
  entries_.insert_or_assign(std::move(key), CacheEntry{value, clock_->now(), *ttl});
}

}  // namespace halyn_engine::cache
