#include "halyn/core/datetime.hpp"

#include <cstring>
#include <optional>

namespace halyn_core {

namespace {

using std::chrono::days;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// How strictly a text is read: the lenient form of `DateTime::parse`, or
// RFC 3339 (and its date "YYYY-MM-DD") exactly.
enum class Form { lenient, exact };

// Walks a date-time text step by step. The first fault sticks: later steps
// do nothing, so the parse reads as the grammar and checks once at the end.
class Scanner {
 public:
  Scanner(std::string_view text, Form form) : text_(text), form_(form) {}

  std::optional<DateTimeErrc> fault() const { return fault_; }

  // Exactly `width` digits.
  int digits(int width) {
    int value = 0;
    for (int i = 0; i < width && ok(); ++i) {
      if (at_end()) return stop(DateTimeErrc::too_short);
      char c = text_[pos_];
      if (c < '0' || c > '9') return stop(DateTimeErrc::invalid_characters);
      value = value * 10 + (c - '0');
      ++pos_;
    }
    return value;
  }

  // One character out of `accepted`.
  void literal(std::string_view accepted) {
    if (!ok()) return;
    if (at_end()) {
      stop(DateTimeErrc::too_short);
    } else if (accepted.find(text_[pos_]) == std::string_view::npos) {
      stop(DateTimeErrc::invalid_characters);
    } else {
      ++pos_;
    }
  }

  // An optional "." and digits, as nanoseconds; digits after the ninth are dropped.
  std::int64_t fraction() {
    if (!ok() || at_end() || text_[pos_] != '.') return 0;
    ++pos_;
    std::int64_t nanos = 0;
    int count = 0;
    for (; !at_end() && text_[pos_] >= '0' && text_[pos_] <= '9'; ++pos_, ++count) {
      if (count < 9) nanos = nanos * 10 + (text_[pos_] - '0');
    }
    if (count == 0) return stop(at_end() ? DateTimeErrc::too_short : DateTimeErrc::invalid_characters);
    for (; count < 9; ++count) nanos *= 10;
    return nanos;
  }

  // The offset in minutes east of UTC: "Z", "z" or ±HH:MM; leniently also
  // "UTC" (any letter case), ±HHMM and blanks before it.
  int offset_minutes() {
    const bool lenient = form_ == Form::lenient;
    if (lenient) skip_blanks();
    if (!ok()) return 0;
    if (at_end()) return stop(DateTimeErrc::too_short);
    if (lenient && rest().size() >= 3 && upper(rest()[0]) == 'U' && upper(rest()[1]) == 'T' &&
        upper(rest()[2]) == 'C') {
      pos_ += 3;
      return 0;
    }
    if (upper(text_[pos_]) == 'Z') {
      ++pos_;
      return 0;
    }
    const char sign = text_[pos_];
    literal("+-");
    int hours = digits(2);
    if (lenient) {
      if (ok() && !at_end() && text_[pos_] == ':') ++pos_;
    } else {
      literal(":");
    }
    int minutes = digits(2);
    if (ok() && (hours > 23 || minutes > 59)) return stop(DateTimeErrc::out_of_range);
    return (hours * 60 + minutes) * (sign == '-' ? -1 : 1);
  }

  // Nothing may follow; leniently, blanks may.
  void end() {
    if (form_ == Form::lenient) skip_blanks();
    if (ok() && !at_end()) stop(DateTimeErrc::trailing_input);
  }

 private:
  bool ok() const { return !fault_; }
  bool at_end() const { return pos_ >= text_.size(); }
  std::string_view rest() const { return text_.substr(pos_); }
  static char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
  void skip_blanks() {
    while (ok() && !at_end() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }
  int stop(DateTimeErrc e) {
    if (!fault_) fault_ = e;
    return 0;
  }

  std::string_view text_;
  Form form_;
  std::size_t pos_ = 0;
  std::optional<DateTimeErrc> fault_;
};

// A date of the Gregorian calendar, or out_of_range.
Result<std::chrono::year_month_day, DateTimeError> calendar_date(int year, int month, int day) {
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return fail(DateTimeErrc::out_of_range);
  return date;
}

Result<OffsetDateTime, DateTimeError> read_date_time(std::string_view text, Form form) {
  Scanner s(text, form);
  const int year = s.digits(4);
  s.literal("-");
  const int month = s.digits(2);
  s.literal("-");
  const int day = s.digits(2);
  s.literal("Tt ");
  const int hour = s.digits(2);
  s.literal(":");
  const int minute = s.digits(2);
  s.literal(":");
  const int second = s.digits(2);
  const std::int64_t nanos = s.fraction();
  const int offset = s.offset_minutes();
  s.end();
  if (auto f = s.fault()) return fail(*f);

  if (hour > 23 || minute > 59 || second > 60) return fail(DateTimeErrc::out_of_range);
  HALYN_ASSIGN_OR_RETURN(const auto date, calendar_date(year, month, day));
  // Leap seconds are inserted at the end of a UTC day; the lenient form
  // takes a second of 60 anywhere, as the first instant of the next minute.
  constexpr int kMinutesPerDay = 1440;
  const int utc_minute = ((hour * 60 + minute - offset) % kMinutesPerDay + kMinutesPerDay) % kMinutesPerDay;
  if (form == Form::exact && second == 60 && utc_minute != kMinutesPerDay - 1) return fail(DateTimeErrc::impossible);
  const std::int64_t day_count = std::chrono::sys_days(date).time_since_epoch().count();
  const std::int64_t secs = day_count * 86400 + hour * 3600 + minute * 60 + second - std::int64_t{offset} * 60;
  // 64-bit nanoseconds reach about 9223372036 seconds either side of 1970.
  constexpr std::int64_t kLimit = 9223372035;
  if (secs > kLimit || secs < -kLimit) return fail(DateTimeErrc::out_of_range);
  return OffsetDateTime{DateTime(DateTime::TimePoint(nanoseconds(secs * 1'000'000'000 + nanos))),
                        std::chrono::minutes(offset)};
}

}  // namespace

DateTime DateTime::now() {
  return DateTime(std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now()));
}

DateTime DateTime::now_on(const WallClock& clock) {
  return DateTime(std::chrono::time_point_cast<nanoseconds>(clock.now()));
}

Result<DateTime, DateTimeError> DateTime::parse(std::string_view text) {
  HALYN_ASSIGN_OR_RETURN(const OffsetDateTime read, read_date_time(text, Form::lenient));
  return read.instant;
}

Result<OffsetDateTime, DateTimeError> DateTime::parse_rfc3339(std::string_view text) {
  return read_date_time(text, Form::exact);
}

Result<std::chrono::year_month_day, DateTimeError> parse_calendar_date(std::string_view text) {
  Scanner s(text, Form::exact);
  const int year = s.digits(4);
  s.literal("-");
  const int month = s.digits(2);
  s.literal("-");
  const int day = s.digits(2);
  s.end();
  if (auto f = s.fault()) return fail(*f);
  return calendar_date(year, month, day);
}

namespace {

// `value` as `width` decimal digits at `at`; returns the place after them.
char* put_digits(char* at, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return at + width;
}

std::size_t utc_text(DateTime::TimePoint instant, std::string_view offset, char (&text)[DateTime::kMaxText]) {
  // Split the nanosecond count by hand: converting a whole-day or whole-second
  // time point back to nanoseconds overflows on the first, partial day of the
  // range (1677-09-21), which `parse` accepts.
  const std::int64_t count = instant.time_since_epoch().count();
  std::int64_t secs = count / 1'000'000'000;
  std::int64_t nanos = count % 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --secs;
  }
  std::int64_t day_count = secs / 86400;
  std::int64_t second_of_day = secs % 86400;
  if (second_of_day < 0) {
    second_of_day += 86400;
    --day_count;
  }
  const std::chrono::year_month_day date{std::chrono::sys_days(days(day_count))};
  const std::chrono::hh_mm_ss<seconds> time{seconds(second_of_day)};
  // The range keeps the year within 1677 to 2262: always four digits.
  char* at = put_digits(text, static_cast<std::uint64_t>(static_cast<int>(date.year())), 4);
  *at++ = '-';
  at = put_digits(at, static_cast<unsigned>(date.month()), 2);
  *at++ = '-';
  at = put_digits(at, static_cast<unsigned>(date.day()), 2);
  *at++ = 'T';
  at = put_digits(at, static_cast<std::uint64_t>(time.hours().count()), 2);
  *at++ = ':';
  at = put_digits(at, static_cast<std::uint64_t>(time.minutes().count()), 2);
  *at++ = ':';
  at = put_digits(at, static_cast<std::uint64_t>(time.seconds().count()), 2);
  if (nanos != 0) {
    *at++ = '.';
    if (nanos % 1'000'000 == 0) {
      at = put_digits(at, static_cast<std::uint64_t>(nanos / 1'000'000), 3);
    } else if (nanos % 1'000 == 0) {
      at = put_digits(at, static_cast<std::uint64_t>(nanos / 1'000), 6);
    } else {
      at = put_digits(at, static_cast<std::uint64_t>(nanos), 9);
    }
  }
  std::memcpy(at, offset.data(), offset.size());
  return static_cast<std::size_t>(at - text) + offset.size();
}

}  // namespace

std::size_t DateTime::write_text(char (&out)[kMaxText]) const { return utc_text(time_, "Z", out); }

std::string DateTime::to_string() const {
  char text[kMaxText];
  return std::string(text, write_text(text));
}

std::string DateTime::to_string_with_offset() const {
  char text[kMaxText];
  return std::string(text, utc_text(time_, "+00:00", text));
}

}  // namespace halyn_core
