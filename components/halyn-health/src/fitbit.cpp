#include "halyn/health/fitbit.hpp"

#include <cstdint>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "halyn/core/json_access.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/text.hpp"
#include "halyn/http/client.hpp"
#include "halyn/http/status.hpp"
#include "halyn/secrets/lookup.hpp"
#include "tool_settings.hpp"

namespace halyn_health::fitbit {

namespace {

namespace json = halyn_core::json;

HealthError backend_error(std::string text) { return halyn_core::make_error(HealthErrc::backend, text); }

// A configured token: resolved and not blank.
std::optional<halyn_core::SecretText> configured_token() {
  auto token = halyn_secrets::resolve_env_or_keychain(kTokenName);
  if (!token || halyn_core::trim_whitespace(token->reveal()).empty()) return std::nullopt;
  return token;
}

std::optional<std::uint32_t> u32_count(const json::Json* value) {
  auto n = json::count_if_any(value);
  if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

// "2024-03-09T23:10:05" (a fraction after the first "." dropped) as UTC.
std::optional<halyn_core::DateTime> fitbit_time(const json::Json* value) {
  auto text = json::string_of(value);
  if (!text) return std::nullopt;
  std::string_view whole = text->substr(0, text->find('.'));
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
  if (whole.size() != kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const char c = whole[i];
    if (kShape[i] == 'd' ? (c < '0' || c > '9') : c != kShape[i]) return std::nullopt;
  }
  auto parsed = halyn_core::DateTime::parse(std::string(whole) + "Z");
  if (!parsed) return std::nullopt;
  return *parsed;
}

}  // namespace

std::string sleep_path(const halyn_core::CalendarDate& start, const halyn_core::CalendarDate& end) {
  return fmt::format("/1.2/user/-/sleep/date/{}/{}.json", halyn_core::format_calendar_date(start),
                     halyn_core::format_calendar_date(end));
}

std::string activity_path(const halyn_core::CalendarDate& date) {
  return fmt::format("/1/user/-/activities/date/{}.json", halyn_core::format_calendar_date(date));
}

bool is_configured() { return configured_token().has_value(); }

HealthResult<json::Json> get(std::string_view path) {
  auto token = configured_token();
  if (!token) {
    return halyn_core::fail(HealthErrc::unavailable, "no HALYN_FITBIT_TOKEN");
  }
  halyn_http::HttpClientOptions options;
  options.deadlines.total = std::chrono::duration_cast<std::chrono::milliseconds>(kRequestTimeout);
  auto client = halyn_http::HttpClient::build(std::move(options));
  if (!client) return std::unexpected(backend_error(fmt::format("http client: {}", client.error().message)));

  halyn_http::HttpRequest request;
  request.method = "GET";
  request.url = detail::fitbit_origin() + std::string(path);
  request.secret_header("Authorization", halyn_core::SecretText("Bearer " + token->reveal()));
  auto response = (*client)->send_blocking(std::move(request));
  if (!response) return std::unexpected(backend_error(fmt::format("GET {}: {}", path, response.error().message)));
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(backend_error(fmt::format("GET {} -> {}: {}", path, halyn_http::status_text(response->status),
                                                     halyn_core::to_utf8_lossy(response->body))));
  }
  auto value = json::parse(response->body);
  if (!value) return std::unexpected(backend_error(fmt::format("GET {} json: {}", path, value.error().message)));
  return std::move(*value);
}

std::optional<SleepWindow> parse_sleep(const json::Json& entry) {
  auto start = fitbit_time(json::member(entry, "startTime"));
  if (!start) return std::nullopt;
  SleepWindow window;
  window.start = *start;
  window.end = fitbit_time(json::member(entry, "endTime")).value_or(*start);
  if (const json::Json* stages = json::member_path(entry, {"levels", "summary"}); stages && stages->is_object()) {
    for (const auto& [name, stage] : stages->items()) {
      if (auto minutes = u32_count(json::member(stage, "minutes"))) window.stage_minutes.emplace(name, *minutes);
    }
  }
  window.asleep_duration_minutes = u32_count(json::member(entry, "minutesAsleep"));
  if (auto efficiency = json::number_if_any(json::member(entry, "efficiency"))) {
    window.confidence = static_cast<float>(*efficiency / 100.0);
  }
  window.source = "fitbit";
  return window;
}

ActivitySummary parse_activity(const halyn_core::CalendarDate& date, const json::Json& answer) {
  ActivitySummary summary;
  summary.date = date;
  summary.source = "fitbit";
  const json::Json* day = json::member(answer, "summary");
  if (day == nullptr) return summary;
  summary.steps = u32_count(json::member(day, "steps"));
  summary.active_energy_kcal = json::number_if_any(json::member(day, "activityCalories"));
  auto fairly = u32_count(json::member(day, "fairlyActiveMinutes"));
  auto very = u32_count(json::member(day, "veryActiveMinutes"));
  if (fairly && very && *fairly <= std::numeric_limits<std::uint32_t>::max() - *very) {
    summary.exercise_minutes = *fairly + *very;
  }
  summary.move_minutes = u32_count(json::member(day, "lightlyActiveMinutes"));
  summary.resting_heart_rate_bpm = u32_count(json::member(day, "restingHeartRate"));
  return summary;
}

HealthResult<std::vector<SleepWindow>> sleep(const halyn_core::CalendarDate& start,
                                             const halyn_core::CalendarDate& end) {
  HALYN_ASSIGN_OR_RETURN(json::Json answer, get(sleep_path(start, end)));
  std::vector<SleepWindow> windows;
  if (const json::Json* entries = json::member(answer, "sleep"); entries && entries->is_array()) {
    for (const auto& entry : *entries) {
      if (auto window = parse_sleep(entry)) windows.push_back(std::move(*window));
    }
  }
  return windows;
}

HealthResult<ActivitySummary> activity(const halyn_core::CalendarDate& date) {
  HALYN_ASSIGN_OR_RETURN(json::Json answer, get(activity_path(date)));
  return parse_activity(date, answer);
}

}  // namespace halyn_health::fitbit
