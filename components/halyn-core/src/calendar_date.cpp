#include "halyn/core/calendar_date.hpp"

#include <fmt/format.h>

namespace halyn_core {

std::string format_calendar_date(const CalendarDate& date) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

Result<CalendarDate, DateTimeError> parse_calendar_date(std::string_view text) {
  if (text.size() < 10) return fail(DateTimeErrc::too_short);
  if (text.size() > 10) return fail(DateTimeErrc::trailing_input);
  int fields[3] = {0, 0, 0};
  constexpr int kWidths[3] = {4, 2, 2};
  std::size_t pos = 0;
  for (int f = 0; f < 3; ++f) {
    if (f > 0) {
      if (text[pos] != '-') return fail(DateTimeErrc::invalid_characters);
      ++pos;
    }
    for (int i = 0; i < kWidths[f]; ++i, ++pos) {
      const char c = text[pos];
      if (c < '0' || c > '9') return fail(DateTimeErrc::invalid_characters);
      fields[f] = fields[f] * 10 + (c - '0');
    }
  }
  const CalendarDate date{std::chrono::year(fields[0]), std::chrono::month(static_cast<unsigned>(fields[1])),
                          std::chrono::day(static_cast<unsigned>(fields[2]))};
  if (!date.ok()) return fail(DateTimeErrc::out_of_range);
  return date;
}

CalendarDate utc_date(const DateTime& instant) {
  return CalendarDate(std::chrono::floor<std::chrono::days>(instant.time_point()));
}

}  // namespace halyn_core
