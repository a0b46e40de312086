#include "halyn/health/health.hpp"

#include <chrono>
#include <utility>

#include "halyn/core/process.hpp"
#include "halyn/core/text.hpp"
#include "halyn/health/fitbit.hpp"
#include "tool_settings.hpp"

namespace halyn_health {

namespace {

template <class Listing>
Listing pending_listing() {
  Listing listing;
  static_cast<Availability&>(listing) = Availability::pending(kListingReason);
  return listing;
}

Availability fitbit_answered() { return Availability{true, "fitbit", std::nullopt}; }

Availability fitbit_failed(const HealthError& error) { return Availability{false, "fitbit", error.message}; }

// The probe said exactly "true": a start failure, a time-out (the group is
// stopped and reaped), another exit or other output all say no.
bool probe_says_available() {
  halyn_core::ProcessSpec spec;
  spec.argv = {std::string(kProbeProgram), std::string(kProbeArguments[0]), std::string(kProbeArguments[1])};
  spec.program = detail::swift_program();
  spec.stdout_cap = detail::kProbeOutputCap;
  spec.stderr_cap = detail::kProbeOutputCap;
  spec.timeout = halyn_core::child_deadline(kProbeTimeout);
  auto ran = halyn_core::default_process_runner().run_blocking(std::move(spec));
  if (!ran || !ran->status.success()) return false;
  return halyn_core::trim_whitespace(halyn_core::to_utf8_lossy(ran->standard_output.bytes)) == "true";
}

}  // namespace

HealthStatus status() {
  HealthStatus out;
  if (probe_says_available()) {
    static_cast<Availability&>(out) = Availability{true, "healthkit", std::nullopt};
    out.paired = true;
  } else {
    static_cast<Availability&>(out) = Availability::pending(kStatusReason);
  }
  out.guidance = std::string(kGuidance);
  return out;
}

SleepListing sleep_windows(const halyn_core::DateTime& start, const halyn_core::DateTime& end) {
  if (!fitbit::is_configured()) return pending_listing<SleepListing>();
  SleepListing listing;
  auto windows = fitbit::sleep(halyn_core::utc_date(start), halyn_core::utc_date(end));
  if (!windows) {
    static_cast<Availability&>(listing) = fitbit_failed(windows.error());
    return listing;
  }
  static_cast<Availability&>(listing) = fitbit_answered();
  listing.windows = std::move(*windows);
  return listing;
}

ActivityListing activity(const halyn_core::CalendarDate& start, const halyn_core::CalendarDate& end) {
  if (!fitbit::is_configured()) return pending_listing<ActivityListing>();
  ActivityListing listing;
  static_cast<Availability&>(listing) = fitbit_answered();
  const auto first = std::chrono::sys_days(start);
  const auto last = std::chrono::sys_days(end);
  for (auto day = first; day <= last && day - first < std::chrono::days(kMaxActivityDays); day += std::chrono::days(1)) {
    auto summary = fitbit::activity(std::chrono::year_month_day(day));
    if (!summary) {
      static_cast<Availability&>(listing) = fitbit_failed(summary.error());
      listing.days.clear();
      return listing;
    }
    listing.days.push_back(std::move(*summary));
  }
  return listing;
}

WorkoutListing workouts() { return pending_listing<WorkoutListing>(); }

}  // namespace halyn_health
