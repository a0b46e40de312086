// The health records: the availability triple, the HealthKit status, sleep
// windows, workouts and daily activity, and their listings.
//
// Every record is written, never read, through json::to_value: every member
// present, null for an absent value, instants as RFC 3339 UTC text with "Z",
// dates as "YYYY-MM-DD". A listing that is not available has an empty list.
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "halyn/core/calendar_date.hpp"
#include "halyn/core/datetime.hpp"
#include "halyn/core/record.hpp"

namespace halyn_health {

// Embedded flat in every health record.
struct Availability {
  bool available = false;
  std::string backend;  // "healthkit" or "fitbit"
  std::optional<std::string> reason;

  // `available` false, backend "healthkit", this reason.
  static Availability pending(std::string_view reason);

  friend bool operator==(const Availability&, const Availability&) = default;
};

struct HealthStatus : Availability {
  // True exactly when `available` is.
  bool paired = false;
  std::optional<std::string> guidance;
};

struct SleepWindow {
  halyn_core::DateTime start;
  halyn_core::DateTime end;
  std::optional<std::uint32_t> asleep_duration_minutes;
  // The source's own stage names.
  std::map<std::string, std::uint32_t> stage_minutes;
  // Sleep efficiency as a fraction, 0 to 1.
  std::optional<float> confidence;
  std::optional<std::string> source;

  friend bool operator==(const SleepWindow&, const SleepWindow&) = default;
};

struct Workout {
  std::string id;
  std::string activity_type;
  halyn_core::DateTime start;
  halyn_core::DateTime end;
  std::optional<double> distance_meters;
  std::optional<double> active_energy_kcal;
  std::optional<std::uint32_t> avg_heart_rate_bpm;
  std::optional<std::uint32_t> max_heart_rate_bpm;
  std::optional<std::string> source;
};

struct ActivitySummary {
  halyn_core::CalendarDate date;
  std::optional<std::uint32_t> steps;
  std::optional<double> active_energy_kcal;
  std::optional<double> resting_energy_kcal;
  std::optional<std::uint32_t> standing_minutes;
  std::optional<std::uint32_t> exercise_minutes;
  std::optional<std::uint32_t> move_minutes;
  std::optional<std::uint32_t> resting_heart_rate_bpm;
  std::optional<float> hrv_ms;
  std::optional<std::string> source;

  friend bool operator==(const ActivitySummary&, const ActivitySummary&) = default;
};

struct SleepListing : Availability {
  std::vector<SleepWindow> windows;
};

struct WorkoutListing : Availability {
  std::vector<Workout> workouts;
};

struct ActivityListing : Availability {
  std::vector<ActivitySummary> days;
};

const halyn_core::json::Record<HealthStatus>& json_record(std::type_identity<HealthStatus>);
const halyn_core::json::Record<SleepWindow>& json_record(std::type_identity<SleepWindow>);
const halyn_core::json::Record<Workout>& json_record(std::type_identity<Workout>);
const halyn_core::json::Record<ActivitySummary>& json_record(std::type_identity<ActivitySummary>);
const halyn_core::json::Record<SleepListing>& json_record(std::type_identity<SleepListing>);
const halyn_core::json::Record<WorkoutListing>& json_record(std::type_identity<WorkoutListing>);
const halyn_core::json::Record<ActivityListing>& json_record(std::type_identity<ActivityListing>);

}  // namespace halyn_health
