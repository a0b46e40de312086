// The health bridges: the HealthKit status, sleep windows, workouts and
// daily activity of halyn-health as JSON values for the binding layer.
//
// Each operation calls its halyn-health function once and answers the
// record as a JSON value, keys in byte order at every depth. The sources
// report a missing source inside their records, so the usual answer to "no
// data" is a value with "available" false. A failure is a RuntimeError whose
// text is the structured error object {"code":…,"message":…}.
//
// Thread-safety: synchronous, on the calling thread, which a call blocks
// while the probe or the Fitbit requests run. No state between calls.
#pragma once

#include <string>
#include <string_view>

#include "halyn/core/calendar_date.hpp"
#include "halyn/core/datetime.hpp"
#include "halyn/core/json.hpp"
#include "halyn/ffi_common/bridge_error.hpp"
#include "halyn/health/health_error.hpp"

namespace halyn_ffi_common::health {

// {"code": error_code(kind), "message": display text} as compact text.
std::string err_json(const halyn_health::HealthError& error);
// {"code":"backend","message": the writer's error text}.
std::string val_err(std::string_view writer_error);

// HealthStatus.
BridgeResult<halyn_core::json::Json> status();
// SleepListing of the UTC dates of the two instants.
BridgeResult<halyn_core::json::Json> sleep_windows(const halyn_core::DateTime& start, const halyn_core::DateTime& end);
// WorkoutListing: always the pending one.
BridgeResult<halyn_core::json::Json> workouts();
// ActivityListing, at most 92 days from `start`.
BridgeResult<halyn_core::json::Json> activity(const halyn_core::CalendarDate& start,
                                              const halyn_core::CalendarDate& end);

}  // namespace halyn_ffi_common::health
