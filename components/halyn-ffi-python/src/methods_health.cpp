// The health methods on HalynRuntime: each reads its time window, when it
// has one, and runs one body of halyn_ffi_common::health on the calling
// thread with the interpreter lock held (the platform probe and a tracker
// account's requests included, each bounded).
#include <pybind11/pybind11.h>

#include <string>

#include "halyn/ffi_common/health.hpp"
#include "halyn/ffi_common/time_window.hpp"
#include "machinery/docs.hpp"
#include "machinery/entry.hpp"
#include "runtime_class.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

namespace bridge = halyn_ffi_common;
namespace health = halyn_ffi_common::health;

const auto kHealthStatus = method("HalynRuntime.health_status");
const auto kHealthSleep =
    method("HalynRuntime.health_sleep", arg<std::string>("start_rfc3339"), arg<std::string>("end_rfc3339"));
const auto kHealthWorkouts =
    method("HalynRuntime.health_workouts", arg<std::string>("start_rfc3339"), arg<std::string>("end_rfc3339"));
const auto kHealthActivity =
    method("HalynRuntime.health_activity", arg<std::string>("start_ymd"), arg<std::string>("end_ymd"));

}  // namespace

void bind_health_methods(RuntimeClass& cls) {
  def_method(cls, kHealthStatus,
             "Whether health data can be read in this user session: a HealthStatus as compact JSON text, with "
             "guidance on what the host application must provide. Raises RuntimeError with the error object's "
             "JSON text.",
             [](HalynRuntime&) { return bridge_json(health::status()); });
  def_method(cls, kHealthSleep,
             "The sleep windows between two RFC 3339 date-times with offset: a SleepListing. A bound that does "
             "not read raises ValueError \"parse start: ...\" or \"parse end: ...\"; the bounds are not "
             "compared.",
             [](HalynRuntime&, const std::string& start, const std::string& end) {
               const auto window = bridge_value(bridge::read_date_time_window(start, end));
               return bridge_json(health::sleep_windows(window.start.instant, window.end.instant));
             });
  def_method(cls, kHealthWorkouts,
             "The workouts between two RFC 3339 date-times with offset: a WorkoutListing. The bounds are read "
             "as by health_sleep; no source of workouts exists, so the listing is the unavailable one.",
             [](HalynRuntime&, const std::string& start, const std::string& end) {
               bridge_value(bridge::read_date_time_window(start, end));
               return bridge_json(health::workouts());
             });
  def_method(cls, kHealthActivity,
             "One activity summary per day between two calendar dates written \"%Y-%m-%d\": an ActivityListing. "
             "A bound that does not read raises ValueError \"parse start: ...\" or \"parse end: ...\".",
             [](HalynRuntime&, const std::string& start, const std::string& end) {
               const auto window = bridge_value(bridge::read_date_window(start, end));
               return bridge_json(health::activity(window.start, window.end));
             });
}

}  // namespace halyn_ffi_python
