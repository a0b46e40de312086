#include "halyn/http/retry_after.hpp"

#include <cstdint>
#include <ctime>
#include <string>

#include <curl/curl.h>

#include "halyn/core/text.hpp"

namespace halyn_http {

std::optional<std::chrono::seconds> parse_retry_after(std::string_view value,
                                                      std::chrono::system_clock::time_point now) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  const std::int64_t longest = kLongestRetryAfter.count();
  if (value.find_first_not_of("0123456789") == std::string_view::npos) {
    // Digits alone fail to convert only when there are too many of them.
    const auto seconds = halyn_core::parse_integer<std::int64_t>(value);
    if (!seconds || *seconds > longest) return kLongestRetryAfter;
    return std::chrono::seconds(*seconds);
  }
  const std::string copy(value);
  const std::int64_t at = curl_getdate(copy.c_str(), nullptr);
  if (at == -1) return std::nullopt;
  // All in whole seconds, where every date libcurl reads fits: rounding the
  // wait up is counting from the second `now` is in.
  const std::int64_t from = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  if (at <= from) return std::chrono::seconds(0);
  if (at - longest >= from) return kLongestRetryAfter;
  return std::chrono::seconds(at - from);
}

}  // namespace halyn_http
