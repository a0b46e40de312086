#include "halyn/core/calendar_date.hpp"

#include <fmt/format.h>

namespace halyn_core {

std::string format_calendar_date(const CalendarDate& date) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

// parse_calendar_date is the date form of the date-time reader (datetime.cpp).

CalendarDate utc_date(const DateTime& instant) {
  return CalendarDate(std::chrono::floor<std::chrono::days>(instant.time_point()));
}

}  // namespace halyn_core
