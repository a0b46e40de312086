#include "halyn/core/datetime.hpp"

#include <fmt/format.h>

namespace halyn_core {

namespace {

using std::chrono::days;
using std::chrono::nanoseconds;
using std::chrono::seconds;

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  void skip_blanks() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }
  std::string_view rest() const { return text_.substr(pos_); }
  void advance(std::size_t n) { pos_ += n; }

  // Exactly `width` digits.
  Result<int, DateTimeError> digits(int width) {
    int value = 0;
    for (int i = 0; i < width; ++i) {
      if (at_end()) return fail(DateTimeErrc::too_short);
      char c = peek();
      if (c < '0' || c > '9') return fail(DateTimeErrc::invalid_characters);
      value = value * 10 + (c - '0');
      ++pos_;
    }
    return value;
  }

  Result<void, DateTimeError> literal(std::string_view accepted) {
    if (at_end()) return fail(DateTimeErrc::too_short);
    if (accepted.find(peek()) == std::string_view::npos) return fail(DateTimeErrc::invalid_characters);
    ++pos_;
    return {};
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

DateTime DateTime::now() {
  return DateTime(std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now()));
}

Result<DateTime, DateTimeError> DateTime::parse(std::string_view text) {
  Scanner s(text);
#define HALYN_TRY_INT(var, width)      \
  auto var = s.digits(width);          \
  if (!var) return std::unexpected(var.error())
#define HALYN_TRY_LIT(chars)                                        \
  if (auto lit = s.literal(chars); !lit) return std::unexpected(lit.error())
  HALYN_TRY_INT(year, 4);
  HALYN_TRY_LIT("-");
  HALYN_TRY_INT(month, 2);
  HALYN_TRY_LIT("-");
  HALYN_TRY_INT(day, 2);
  HALYN_TRY_LIT("Tt ");
  HALYN_TRY_INT(hour, 2);
  HALYN_TRY_LIT(":");
  HALYN_TRY_INT(minute, 2);
  HALYN_TRY_LIT(":");
  HALYN_TRY_INT(second, 2);
  std::int64_t nanos = 0;
  if (!s.at_end() && s.peek() == '.') {
    s.advance(1);
    int count = 0;
    while (!s.at_end() && s.peek() >= '0' && s.peek() <= '9') {
      if (count < 9) nanos = nanos * 10 + (s.peek() - '0');
      ++count;
      s.advance(1);
    }
    if (count == 0) return fail(s.at_end() ? DateTimeErrc::too_short : DateTimeErrc::invalid_characters);
    for (int i = count; i < 9; ++i) nanos *= 10;
  }
  s.skip_blanks();
  int offset_minutes = 0;
  if (s.at_end()) return fail(DateTimeErrc::too_short);
  if (s.rest().size() >= 3 && iequals(s.rest().substr(0, 3), "UTC")) {
    s.advance(3);
  } else if (s.peek() == 'Z' || s.peek() == 'z') {
    s.advance(1);
  } else {
    if (s.peek() != '+' && s.peek() != '-') return fail(DateTimeErrc::invalid_characters);
    const bool negative = s.peek() == '-';
    s.advance(1);
    HALYN_TRY_INT(offset_hours, 2);
    if (!s.at_end() && s.peek() == ':') s.advance(1);
    HALYN_TRY_INT(offset_mins, 2);
    if (*offset_hours > 23 || *offset_mins > 59) return fail(DateTimeErrc::out_of_range);
    offset_minutes = (*offset_hours * 60 + *offset_mins) * (negative ? -1 : 1);
  }
#undef HALYN_TRY_INT
#undef HALYN_TRY_LIT
  s.skip_blanks();
  if (!s.at_end()) return fail(DateTimeErrc::trailing_input);

  if (*hour > 23 || *minute > 59 || *second > 60) return fail(DateTimeErrc::out_of_range);
  std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                   std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return fail(DateTimeErrc::out_of_range);
  const std::int64_t day_count = std::chrono::sys_days(date).time_since_epoch().count();
  const std::int64_t secs =
      day_count * 86400 + *hour * 3600 + *minute * 60 + *second - static_cast<std::int64_t>(offset_minutes) * 60;
  // 64-bit nanoseconds reach about 9223372036 seconds either side of 1970.
  constexpr std::int64_t kLimit = 9223372035;
  if (secs > kLimit || secs < -kLimit) return fail(DateTimeErrc::out_of_range);
  return DateTime(TimePoint(nanoseconds(secs * 1'000'000'000 + nanos)));
}

std::string DateTime::to_string() const {
  const auto day_point = std::chrono::floor<days>(time_);
  const std::chrono::year_month_day date(day_point);
  const std::chrono::hh_mm_ss<nanoseconds> time(time_ - day_point);
  const std::int64_t nanos = time.subseconds().count();
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                time.hours().count(), time.minutes().count(), time.seconds().count());
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      out += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      out += fmt::format(".{:06}", nanos / 1'000);
    } else {
      out += fmt::format(".{:09}", nanos);
    }
  }
  out.push_back('Z');
  return out;
}

}  // namespace halyn_core
