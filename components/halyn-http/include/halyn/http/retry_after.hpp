// The wait a server asks for in a Retry-After header.
//
// The value is delta-seconds ("120") or an HTTP date ("Fri, 31 Dec 2027
// 23:59:59 GMT"), the latter measured from `now` and rounded up to whole
// seconds; a date in the past asks for no wait. Anything else asks for
// nothing. A wait longer than `kLongestRetryAfter` (a date centuries ahead,
// more seconds than an integer holds) is `kLongestRetryAfter`: longer than any
// caller waits, so its own limit applies, and still a count of nanoseconds
// that adds to a clock's reading of this century without overflow.
//
// Pure functions; safe from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace halyn_http {

inline constexpr std::chrono::seconds kLongestRetryAfter = std::chrono::years(100);

// The wait `value` asks for, between zero and kLongestRetryAfter; none when
// it is neither form.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value,
                                                      std::chrono::system_clock::time_point now);

}  // namespace halyn_http
