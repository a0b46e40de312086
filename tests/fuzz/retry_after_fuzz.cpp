// Any Retry-After value, read at any moment, asks for nothing or for a wait
// between zero and the longest, with no overflow on the way.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "halyn/http/retry_after.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first eight bytes are the clock's reading, the rest the value.
  std::int64_t ticks = 0;
  if (size < sizeof ticks) return 0;
  std::memcpy(&ticks, data, sizeof ticks);
  const std::chrono::system_clock::time_point now{std::chrono::system_clock::duration(ticks)};
  const std::string_view value(reinterpret_cast<const char*>(data) + sizeof ticks, size - sizeof ticks);
  const auto wait = halyn_http::parse_retry_after(value, now);
  if (wait && (*wait < std::chrono::seconds(0) || *wait > halyn_http::kLongestRetryAfter)) __builtin_trap();
  return 0;
}
