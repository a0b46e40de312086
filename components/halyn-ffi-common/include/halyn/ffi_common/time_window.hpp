// The time windows of the calendar and health methods, read by the binding
// before their operation runs.
//
// The start is read first; a bound that does not read fails with the value
// error "parse start: {description}" or "parse end: {description}", one of
// the date-time reader's six descriptions (halyn/core/datetime.hpp), and the
// end is not looked at when the start fails. The bounds are not compared: a
// window that ends before it starts is handed on as it is, for the
// operation to answer.
//
// Thread-safety: pure functions.
#pragma once

#include <string_view>

#include "halyn/core/calendar_date.hpp"
#include "halyn/core/datetime.hpp"
#include "halyn/ffi_common/bridge_error.hpp"

namespace halyn_ffi_common {

// Two RFC 3339 date-times, each with the offset it was written in.
struct DateTimeWindow {
  halyn_core::OffsetDateTime start;
  halyn_core::OffsetDateTime end;
};

// Two calendar dates, "%Y-%m-%d".
struct DateWindow {
  halyn_core::CalendarDate start;
  halyn_core::CalendarDate end;
};

BridgeResult<DateTimeWindow> read_date_time_window(std::string_view start, std::string_view end);
BridgeResult<DateWindow> read_date_window(std::string_view start, std::string_view end);

}  // namespace halyn_ffi_common
