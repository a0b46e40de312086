#include "halyn/health/records.hpp"

#include <initializer_list>
#include <vector>

namespace halyn_health {

using halyn_core::json::field;
using halyn_core::json::FieldInfo;
using halyn_core::json::Record;

namespace {

// The availability fields first, then the record's own.
template <class T>
std::vector<FieldInfo<T>> with_availability(std::initializer_list<FieldInfo<T>> own) {
  std::vector<FieldInfo<T>> fields{
      field<T, bool>("available", &T::available),
      field<T, std::string>("backend", &T::backend),
      field<T, std::optional<std::string>>("reason", &T::reason).null_when_none(),
  };
  fields.insert(fields.end(), own);
  return fields;
}

}  // namespace

Availability Availability::pending(std::string_view reason) {
  return Availability{false, "healthkit", std::string(reason)};
}

const Record<HealthStatus>& json_record(std::type_identity<HealthStatus>) {
  static const Record<HealthStatus> record("HealthStatus", with_availability<HealthStatus>({
                                                               field("paired", &HealthStatus::paired),
                                                               field("guidance", &HealthStatus::guidance).null_when_none(),
                                                           }));
  return record;
}

const Record<SleepWindow>& json_record(std::type_identity<SleepWindow>) {
  static const Record<SleepWindow> record(
      "SleepWindow", {
                         field("start", &SleepWindow::start),
                         field("end", &SleepWindow::end),
                         field("asleep_duration_minutes", &SleepWindow::asleep_duration_minutes).null_when_none(),
                         field("stage_minutes", &SleepWindow::stage_minutes),
                         field("confidence", &SleepWindow::confidence).null_when_none(),
                         field("source", &SleepWindow::source).null_when_none(),
                     });
  return record;
}

const Record<Workout>& json_record(std::type_identity<Workout>) {
  static const Record<Workout> record(
      "Workout", {
                     field("id", &Workout::id),
                     field("activity_type", &Workout::activity_type),
                     field("start", &Workout::start),
                     field("end", &Workout::end),
                     field("distance_meters", &Workout::distance_meters).null_when_none(),
                     field("active_energy_kcal", &Workout::active_energy_kcal).null_when_none(),
                     field("avg_heart_rate_bpm", &Workout::avg_heart_rate_bpm).null_when_none(),
                     field("max_heart_rate_bpm", &Workout::max_heart_rate_bpm).null_when_none(),
                     field("source", &Workout::source).null_when_none(),
                 });
  return record;
}

const Record<ActivitySummary>& json_record(std::type_identity<ActivitySummary>) {
  static const Record<ActivitySummary> record(
      "ActivitySummary",
      {
          field("date", &ActivitySummary::date),
          field("steps", &ActivitySummary::steps).null_when_none(),
          field("active_energy_kcal", &ActivitySummary::active_energy_kcal).null_when_none(),
          field("resting_energy_kcal", &ActivitySummary::resting_energy_kcal).null_when_none(),
          field("standing_minutes", &ActivitySummary::standing_minutes).null_when_none(),
          field("exercise_minutes", &ActivitySummary::exercise_minutes).null_when_none(),
          field("move_minutes", &ActivitySummary::move_minutes).null_when_none(),
          field("resting_heart_rate_bpm", &ActivitySummary::resting_heart_rate_bpm).null_when_none(),
          field("hrv_ms", &ActivitySummary::hrv_ms).null_when_none(),
          field("source", &ActivitySummary::source).null_when_none(),
      });
  return record;
}

const Record<SleepListing>& json_record(std::type_identity<SleepListing>) {
  static const Record<SleepListing> record("SleepListing",
                                           with_availability<SleepListing>({field("windows", &SleepListing::windows)}));
  return record;
}

const Record<WorkoutListing>& json_record(std::type_identity<WorkoutListing>) {
  static const Record<WorkoutListing> record(
      "WorkoutListing", with_availability<WorkoutListing>({field("workouts", &WorkoutListing::workouts)}));
  return record;
}

const Record<ActivityListing>& json_record(std::type_identity<ActivityListing>) {
  static const Record<ActivityListing> record(
      "ActivityListing", with_availability<ActivityListing>({field("days", &ActivityListing::days)}));
  return record;
}

}  // namespace halyn_health
