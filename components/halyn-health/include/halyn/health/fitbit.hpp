// The Fitbit Web API client of the health backend: a token check, one GET
// of an API path as JSON, and the sleep log and daily activity summary
// mapped into the health records.
//
// The token is the secret "HALYN_FITBIT_TOKEN", resolved again on every call
// through halyn_secrets::resolve_env_or_keychain (environment, the state
// root's env file, the secret store); blank after trimming counts as not
// configured. It is sent as a bearer credential exactly as resolved, held
// as SecretText until the wire, and never logged or returned: error texts
// name the API path only, never the URL's origin or a header.
//
// Each request builds its own client (halyn-http) with a 30-second bound on
// the whole exchange; nothing is retried. The origin is kOrigin; a checking
// build sends to HALYN_TEST_FITBIT_ORIGIN instead when that is set (a
// loopback test server, the only origin that may be plain http://).
//
// Thread-safety: blocking; never call from a runtime worker. Calls share no
// state.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/calendar_date.hpp"
#include "halyn/core/json.hpp"
#include "halyn/health/health_error.hpp"
#include "halyn/health/records.hpp"

namespace halyn_health::fitbit {

inline constexpr std::string_view kTokenName = "HALYN_FITBIT_TOKEN";
inline constexpr std::string_view kOrigin = "https://api.fitbit.com";
inline constexpr std::chrono::seconds kRequestTimeout{30};

// "/1.2/user/-/sleep/date/{start}/{end}.json"
std::string sleep_path(const halyn_core::CalendarDate& start, const halyn_core::CalendarDate& end);
// "/1/user/-/activities/date/{date}.json"
std::string activity_path(const halyn_core::CalendarDate& date);

// The token resolves and is not blank after trimming.
bool is_configured();

// The body of a 2xx answer to GET origin + path, as JSON. Texts: "no
// HALYN_FITBIT_TOKEN" (unavailable), "http client: {}", "GET {path}: {}",
// "GET {path} -> {status} {reason}: {body}", "GET {path} json: {}".
HealthResult<halyn_core::json::Json> get(std::string_view path);

// The entries of "sleep" that map to a window, in order.
HealthResult<std::vector<SleepWindow>> sleep(const halyn_core::CalendarDate& start,
                                             const halyn_core::CalendarDate& end);
// The day's "summary" (every field none without one).
HealthResult<ActivitySummary> activity(const halyn_core::CalendarDate& date);

// One entry of "sleep": none without a readable "startTime".
std::optional<SleepWindow> parse_sleep(const halyn_core::json::Json& entry);
// The "summary" member of an activity answer for `date`.
ActivitySummary parse_activity(const halyn_core::CalendarDate& date, const halyn_core::json::Json& answer);

}  // namespace halyn_health::fitbit
