// The time windows of the calendar and health methods: which bound fails,
// with which description, and what reaches the operation.
#include "halyn/ffi_common/time_window.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace time_window_test {
namespace {

namespace fc = halyn_ffi_common;
using std::chrono::minutes;

TEST(DateTimeWindow, ReportsTheFirstBoundThatDoesNotReadAsAValueError) {
  struct Case {
    const char* start;
    const char* end;
    const char* error;
  };
  const Case cases[] = {
      {"", "", "parse start: premature end of input"},
      {"2024-01-01", "also bad", "parse start: premature end of input"},
      {"2024-01-01T00:00:00Z", "2024-13-01T00:00:00Z", "parse end: input is out of range"},
      {"2024-01-01T00:00:00Z", "2024-01-02T00:00:00", "parse end: premature end of input"},
      {"2024-01-01T00:00:00Z", "2024-01-02T00:00:00Z!", "parse end: trailing input"},
      {"x", "2024-01-02T00:00:00Z", "parse start: input contains invalid characters"},
      {"2024-01-01T10:00:60Z", "2024-01-02T00:00:00Z", "parse start: no possible date and time matching input"},
  };
  for (const Case& c : cases) {
    auto window = fc::read_date_time_window(c.start, c.end);
    ASSERT_FALSE(window) << c.start << " / " << c.end;
    EXPECT_EQ(window.error().kind, fc::BridgeErrc::value_error) << c.start;
    EXPECT_EQ(window.error().message, c.error) << c.start << " / " << c.end;
  }
}

TEST(DateTimeWindow, KeepsBothOffsetsAndDoesNotCompareTheBounds) {
  auto window = fc::read_date_time_window("2024-01-01T02:00:00Z", "2024-01-01T01:00:00+01:00");
  ASSERT_TRUE(window) << window.error().message;
  EXPECT_EQ(window->start.instant.to_string(), "2024-01-01T02:00:00Z");
  EXPECT_EQ(window->start.offset, minutes(0));
  EXPECT_EQ(window->end.instant.to_string(), "2024-01-01T00:00:00Z");
  EXPECT_EQ(window->end.offset, minutes(60));
}

TEST(DateWindow, ReadsTwoCalendarDatesStartFirst) {
  using std::chrono::day;
  using std::chrono::month;
  using std::chrono::year;
  auto week = fc::read_date_window("2024-01-01", "2024-01-08");
  ASSERT_TRUE(week) << week.error().message;
  EXPECT_EQ(week->start, year(2024) / month(1) / day(1));
  EXPECT_EQ(week->end, year(2024) / month(1) / day(8));
  auto backwards = fc::read_date_window("2024-01-08", "2024-01-01");
  ASSERT_TRUE(backwards);
  struct Case {
    const char* start;
    const char* end;
    const char* error;
  };
  const Case cases[] = {
      {"2024-01-01T00:00:00Z", "2024-01-08", "parse start: trailing input"},
      {"2024-01-01", "2024-02-30", "parse end: input is out of range"},
      {"", "", "parse start: premature end of input"},
  };
  for (const Case& c : cases) {
    auto window = fc::read_date_window(c.start, c.end);
    ASSERT_FALSE(window) << c.start;
    EXPECT_EQ(window.error().kind, fc::BridgeErrc::value_error);
    EXPECT_EQ(window.error().message, c.error);
  }
}

}  // namespace
}  // namespace time_window_test
