// Health data for the health bridges: whether HealthKit reports health data
// in this user session, and sleep, daily activity and workouts.
//
// HealthKit is only probed, never read: `status` runs a one-line Swift
// program (kProbeArguments) through /usr/bin/swift. Samples come from the
// Fitbit Web API (fitbit.hpp) when a Fitbit token is configured; without one
// every listing is the pending one (backend "healthkit", kListingReason, an
// empty list). Workouts are always pending.
//
// None of the four fails: every problem is an unavailable record whose
// reason is the failure's display text.
//
// The probe's wait is bounded by kProbeTimeout (the Python callers hold the
// interpreter lock); at the deadline the child's group is stopped and reaped
// and the status is the pending one. A checking build runs the double that
// HALYN_TEST_SWIFT_TOOL names and caps the wait at
// HALYN_TEST_CHILD_DEADLINE_MS.
//
// Thread-safety: blocking (a child process, HTTP requests); any thread that
// may block, any number at once. Nothing is kept between calls.
#pragma once

#include <array>
#include <chrono>
#include <string_view>

#include "halyn/core/calendar_date.hpp"
#include "halyn/core/datetime.hpp"
#include "halyn/health/records.hpp"

namespace halyn_health {

inline constexpr std::string_view kProbeProgram = "/usr/bin/swift";
inline constexpr std::array<std::string_view, 2> kProbeArguments = {
    "-e", R"(import HealthKit; print(HKHealthStore.isHealthDataAvailable() ? "true" : "false"))"};
inline constexpr std::chrono::seconds kProbeTimeout{120};

inline constexpr std::string_view kStatusReason =
    "HealthKit is present, but health data is not available in this macOS user session.";
inline constexpr std::string_view kListingReason = "HealthKit data is not available in this macOS user session.";
inline constexpr std::string_view kGuidance =
    "macOS HealthKit requires the host app to ship the com.apple.developer.healthkit entitlement and request "
    "per-type authorization via `halyn permissions request health_read`. Data appears on Mac only when an "
    "iPhone/Apple Watch pair is iCloud-syncing HealthKit.";

// Activity listings fetch at most this many days, the start day first.
inline constexpr int kMaxActivityDays = 92;

// Available (`paired` true) exactly when the probe exits 0 and its trimmed
// output is "true"; `guidance` always kGuidance.
HealthStatus status();

// The Fitbit sleep log of the UTC dates of `start` and `end`.
SleepListing sleep_windows(const halyn_core::DateTime& start, const halyn_core::DateTime& end);

// One Fitbit daily summary per date from `start` through `end`, at most
// kMaxActivityDays; `start` after `end` is an available, empty listing with
// no request. The first failing day drops every day.
ActivityListing activity(const halyn_core::CalendarDate& start, const halyn_core::CalendarDate& end);

// Always the pending listing.
WorkoutListing workouts();

}  // namespace halyn_health
