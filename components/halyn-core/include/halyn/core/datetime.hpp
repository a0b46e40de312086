// An instant in UTC with nanosecond resolution, and its RFC 3339 text; and
// the stricter reading of the same reader: an RFC 3339 date-time with its
// offset kept.
//
// Written as "YYYY-MM-DDTHH:MM:SS" plus a fraction of exactly 3, 6 or 9
// digits only when the sub-second part is not zero (the fewest that hold it
// exactly), then "Z". Read from any RFC 3339 date-time with any offset and
// converted to UTC; also accepted: "t" or a blank between date and time, "z",
// "UTC" (any letter case) as the offset, an offset without colon ("+0200"),
// blanks before the offset and after the text, and more than 9 fraction
// digits (the rest is dropped). A second of 60 (a leap second) reads as the
// first instant of the next minute. The representable range is that of
// 64-bit nanoseconds since 1970 (years 1677 to 2262).
//
// `parse_rfc3339` reads RFC 3339 exactly: "T", "t" or one blank between date
// and time, "Z", "z" or "+HH:MM" / "-HH:MM" as the offset, nothing around
// the text; it keeps the offset beside the instant. A second of 60 is taken
// only where a leap second can fall, at 23:59:60 UTC. `parse_calendar_date`
// reads the date of that form, "YYYY-MM-DD", alone (the CalendarDate of
// calendar_date.hpp).
//
// Every reading fails with one of six fixed descriptions (the table below);
// no form read here leaves a field undetermined, so `not_enough` completes
// the table without a text that produces it.
//
// Thread-safety: a value type; now() may be called from any thread.
#pragma once

#include <chrono>
#include <compare>
#include <string>
#include <string_view>

#include "halyn/core/clock.hpp"
#include "halyn/core/error.hpp"
#include "halyn/core/json_codec.hpp"

namespace halyn_core {

enum class DateTimeErrc {
  invalid_characters,  // a character that does not fit the form
  too_short,           // the text stops early, an empty text included
  trailing_input,      // characters after a complete value
  out_of_range,        // a field outside its range, such as month 13 or February 30
  impossible,          // fields in range that name no real date and time
  not_enough,          // fields that leave the value undetermined
};

constexpr std::string_view error_format(DateTimeErrc e) {
  switch (e) {
    case DateTimeErrc::invalid_characters: return "input contains invalid characters";
    case DateTimeErrc::too_short: return "premature end of input";
    case DateTimeErrc::trailing_input: return "trailing input";
    case DateTimeErrc::out_of_range: return "input is out of range";
    case DateTimeErrc::impossible: return "no possible date and time matching input";
    case DateTimeErrc::not_enough: return "input is not enough for unique date and time";
  }
  return "";
}

constexpr FailureClass failure_class(DateTimeErrc) { return FailureClass::invalid_input; }

using DateTimeError = Error<DateTimeErrc>;

struct OffsetDateTime;

class DateTime {
 public:
  using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

  constexpr DateTime() = default;  // 1970-01-01T00:00:00Z
  constexpr explicit DateTime(TimePoint time) : time_(time) {}

  static DateTime now();
  // The time `clock` reads, so that a test moves it by hand.
  static DateTime now_on(const WallClock& clock);
  static Result<DateTime, DateTimeError> parse(std::string_view text);
  static Result<OffsetDateTime, DateTimeError> parse_rfc3339(std::string_view text);

  std::string to_string() const;
  // Room for the longest text of either form.
  static constexpr std::size_t kMaxText = 40;
  // The text of to_string() written at `out`, without allocating; returns
  // its length.
  std::size_t write_text(char (&out)[kMaxText]) const;
  // The same text with the numeric offset "+00:00" in place of "Z" (the form
  // hashed into digests and approval records).
  std::string to_string_with_offset() const;
  constexpr TimePoint time_point() const { return time_; }

  friend constexpr auto operator<=>(const DateTime&, const DateTime&) = default;

 private:
  TimePoint time_{};
};

// A date-time as it was written: its instant and the offset of its text.
struct OffsetDateTime {
  DateTime instant;
  std::chrono::minutes offset{0};  // east of UTC

  friend constexpr bool operator==(const OffsetDateTime&, const OffsetDateTime&) = default;
};

Result<std::chrono::year_month_day, DateTimeError> parse_calendar_date(std::string_view text);

}  // namespace halyn_core

namespace halyn_core::json {

// A JSON string in the text form above; a text that does not parse fails
// with the parse error's text.
template <>
struct Codec<DateTime> {
  static constexpr std::string_view kExpected = "an RFC 3339 formatted date and time string";
  static Status read(Reader& r, DateTime& out) {
    HALYN_ASSIGN_OR_RETURN(const std::string_view text, r.read_string(kExpected));
    auto parsed = DateTime::parse(text);
    if (!parsed) return r.fail(custom_fault(parsed.error().message));
    out = *parsed;
    return {};
  }
  static void write(Writer& w, const DateTime& value) {
    char text[DateTime::kMaxText];
    w.string(std::string_view(text, value.write_text(text)));
  }
};

}  // namespace halyn_core::json
