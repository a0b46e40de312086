// Calendar dates read and written as "YYYY-MM-DD", and the UTC date of an
// instant.
#include <gtest/gtest.h>

#include "halyn/core/calendar_date.hpp"
#include "halyn/core/json_codec.hpp"

namespace calendar_date_test {

using halyn_core::CalendarDate;
using namespace std::chrono;

TEST(CalendarDate, ReadsOnlyTheTenCharacterFormOfAValidDate) {
  struct Case {
    const char* text;
    const char* expected;  // the date written back, or the error
  };
  const Case cases[] = {
      {"2024-03-09", "2024-03-09"},
      {"2024-02-29", "2024-02-29"},
      {"0001-01-01", "0001-01-01"},
      {"2023-02-29", "input is out of range"},
      {"2024-13-01", "input is out of range"},
      {"2024-3-09", "input contains invalid characters"},  // a hyphen where a digit belongs
      {"2024-03-09T", "trailing input"},
      {"2024/03/09", "input contains invalid characters"},
      {"2024-03-0x", "input contains invalid characters"},
      {"", "premature end of input"},
  };
  for (const auto& c : cases) {
    auto parsed = halyn_core::parse_calendar_date(c.text);
    EXPECT_EQ(parsed ? halyn_core::format_calendar_date(*parsed) : parsed.error().message, c.expected) << c.text;
  }
  EXPECT_EQ(halyn_core::json::write(CalendarDate{year(2025), month(3), day(7)}), R"("2025-03-07")");
  EXPECT_EQ(halyn_core::json::read<CalendarDate>(R"("2025-03-07")"), (CalendarDate{year(2025), month(3), day(7)}));
}

TEST(CalendarDate, TheUtcDateOfAnInstant) {
  struct Case {
    const char* instant;
    const char* date;
  };
  const Case cases[] = {
      {"2024-03-09T23:59:59.999Z", "2024-03-09"},
      {"2024-03-10T01:00:00+02:00", "2024-03-09"},
      {"1969-12-31T23:00:00Z", "1969-12-31"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(halyn_core::format_calendar_date(halyn_core::utc_date(*halyn_core::DateTime::parse(c.instant))), c.date)
        << c.instant;
  }
}

}  // namespace calendar_date_test
