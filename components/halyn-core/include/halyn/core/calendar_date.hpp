// A calendar date without a time or zone, and its ISO 8601 text
// "YYYY-MM-DD" (four-digit year, two-digit month and day).
//
// Reading accepts exactly that form for a valid date of the years 0000 to
// 9999; it fails with the texts of DateTimeErrc. Writing always gives the
// ten characters for such a year.
//
// Thread-safety: pure functions.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "halyn/core/datetime.hpp"
#include "halyn/core/json_codec.hpp"

namespace halyn_core {

using CalendarDate = std::chrono::year_month_day;

// "2024-03-09".
std::string format_calendar_date(const CalendarDate& date);
// Reading is `parse_calendar_date` of the date-time reader (datetime.hpp).

// The UTC calendar date on which `instant` falls.
CalendarDate utc_date(const DateTime& instant);

}  // namespace halyn_core

namespace halyn_core::json {

// A JSON string in the form above.
template <>
struct Codec<std::chrono::year_month_day> {
  static constexpr std::string_view kExpected = "a YYYY-MM-DD date string";
  static Status read(Reader& r, std::chrono::year_month_day& out) {
    HALYN_ASSIGN_OR_RETURN(const std::string_view text, r.read_string(kExpected));
    auto parsed = parse_calendar_date(text);
    if (!parsed) return r.fail(custom_fault(parsed.error().message));
    out = *parsed;
    return {};
  }
  static void write(Writer& w, const std::chrono::year_month_day& value) { w.string(format_calendar_date(value)); }
};

}  // namespace halyn_core::json
