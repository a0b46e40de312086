#include "halyn/core/datetime.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <set>
#include <string>
#include <utility>

#include "halyn/core/calendar_date.hpp"
#include "halyn/core/ids.hpp"
#include "halyn/testing/manual_clock.hpp"

namespace {

namespace json = halyn_core::json;
using halyn_core::DateTime;

struct Case {
  const char* text;
  const char* written;  // or the error text
};

class DateTimeText : public ::testing::TestWithParam<Case> {};

TEST_P(DateTimeText, ReadsAnyOffsetAndWritesUtc) {
  auto t = DateTime::parse(GetParam().text);
  EXPECT_EQ(t ? t->to_string() : t.error().message, GetParam().written) << GetParam().text;
  if (t) EXPECT_EQ(json::write(*t), '"' + std::string(GetParam().written) + '"');
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DateTimeText,
    ::testing::Values(Case{"2024-03-05T10:15:30+02:00", "2024-03-05T08:15:30Z"},
                      Case{"2024-03-05T10:15:30.5Z", "2024-03-05T10:15:30.500Z"},
                      Case{"2024-03-05T10:15:30.000Z", "2024-03-05T10:15:30Z"},
                      Case{"2024-03-05T10:15:30.120Z", "2024-03-05T10:15:30.120Z"},
                      Case{"2024-03-05t10:15:30.000001z", "2024-03-05T10:15:30.000001Z"},
                      Case{"2024-03-05 10:15:30.123456789 UTC", "2024-03-05T10:15:30.123456789Z"},
                      Case{"2024-03-05T10:15:30.1234567891Z", "2024-03-05T10:15:30.123456789Z"},
                      Case{"2024-03-05T10:15:30+0200", "2024-03-05T08:15:30Z"},
                      Case{"2024-03-05T00:15:30-01:30", "2024-03-05T01:45:30Z"},
                      Case{"2024-03-01T00:30:00+01:00", "2024-02-29T23:30:00Z"},
                      Case{"1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999Z"},
                      Case{"2016-12-31T23:59:60Z", "2017-01-01T00:00:00Z"},
                      // The first and last partial days of the range.
                      Case{"1677-09-21T00:52:43.1452292Z", "1677-09-21T00:52:43.145229200Z"},
                      Case{"1677-09-21T00:12:45Z", "1677-09-21T00:12:45Z"},
                      Case{"2262-04-11T23:47:15.999999999Z", "2262-04-11T23:47:15.999999999Z"},
                      Case{"2024-03-05", "premature end of input"},
                      Case{"2024-03-05T10:15:30", "premature end of input"},
                      Case{"2024-03-05X10:15:30Z", "input contains invalid characters"},
                      Case{"2024-03-05T10:15:30.Z", "input contains invalid characters"},
                      Case{"2024-13-05T10:15:30Z", "input is out of range"},
                      Case{"2023-02-29T10:15:30Z", "input is out of range"},
                      Case{"2024-03-05T24:00:00Z", "input is out of range"},
                      Case{"2024-03-05T10:15:30Z x", "trailing input"},
                      Case{"3000-01-01T00:00:00Z", "input is out of range"}));

struct ExactCase {
  const char* text;
  const char* utc;  // the instant, or the error text
  int offset_minutes;
};

class DateTimeExactText : public ::testing::TestWithParam<ExactCase> {};

TEST_P(DateTimeExactText, KeepsTheOffsetAndRefusesTheLenientExtras) {
  auto t = DateTime::parse_rfc3339(GetParam().text);
  EXPECT_EQ(t ? t->instant.to_string() : t.error().message, GetParam().utc) << GetParam().text;
  if (t) EXPECT_EQ(t->offset, std::chrono::minutes(GetParam().offset_minutes)) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DateTimeExactText,
    ::testing::Values(ExactCase{"2024-01-01T01:00:00+01:00", "2024-01-01T00:00:00Z", 60},
                      ExactCase{"2024-01-01T00:00:00Z", "2024-01-01T00:00:00Z", 0},
                      ExactCase{"2024-01-01t00:00:00.25z", "2024-01-01T00:00:00.250Z", 0},
                      ExactCase{"2024-01-01 05:30:00-05:30", "2024-01-01T11:00:00Z", -330},
                      ExactCase{"2016-12-31T23:59:60Z", "2017-01-01T00:00:00Z", 0},
                      ExactCase{"2017-01-01T00:59:60+01:00", "2017-01-01T00:00:00Z", 60},
                      ExactCase{"2024-03-05T10:15:60Z", "no possible date and time matching input", 0},
                      ExactCase{"", "premature end of input", 0},
                      ExactCase{"2024-01-01", "premature end of input", 0},
                      ExactCase{"2024-01-01T00:00:00", "premature end of input", 0},
                      ExactCase{"2024-01-01T00:00:00+01", "premature end of input", 0},
                      ExactCase{"2024-01-01T00:00:00 UTC", "input contains invalid characters", 0},
                      ExactCase{"2024-01-01T00:00:00 Z", "input contains invalid characters", 0},
                      ExactCase{"2024-01-01T00:00:00+0100", "input contains invalid characters", 0},
                      ExactCase{"2024-01-01T00:00:00Z ", "trailing input", 0},
                      ExactCase{"2024-13-01T00:00:00Z", "input is out of range", 0},
                      ExactCase{"2024-02-30T00:00:00Z", "input is out of range", 0},
                      ExactCase{"2024-01-01T00:00:00+24:00", "input is out of range", 0}));

TEST(DateTimeLenientText, KeepsItsTextsWhereTheExactFormRefuses) {
  // Every existing caller reads leniently; the exact form must not change them.
  for (auto [text, written] : {std::pair{"2024-03-05T10:15:60Z", "2024-03-05T10:16:00Z"},
                               std::pair{"2024-03-05T10:15:30 UTC ", "2024-03-05T10:15:30Z"}}) {
    auto t = DateTime::parse(text);
    ASSERT_TRUE(t) << text;
    EXPECT_EQ(t->to_string(), written);
  }
}

TEST(CalendarDate, ReadsYearMonthDayAndNothingElse) {
  using std::chrono::day;
  using std::chrono::month;
  using std::chrono::year;
  struct DateCase {
    const char* text;
    std::chrono::year_month_day date;
    const char* error;
  };
  const DateCase cases[] = {
      {"2024-01-08", year(2024) / month(1) / day(8), nullptr},
      {"0000-01-01", year(0) / month(1) / day(1), nullptr},
      {"2024-1-8", {}, "input contains invalid characters"},
      {"2024-02-29", year(2024) / month(2) / day(29), nullptr},
      {"", {}, "premature end of input"},
      {"2024-01", {}, "premature end of input"},
      {"24-01-08", {}, "input contains invalid characters"},
      {"2024/01/08", {}, "input contains invalid characters"},
      {"2024-01-08T00:00:00Z", {}, "trailing input"},
      {"2024-01-080", {}, "trailing input"},
      {"20x4-01-08T00:00:00Z", {}, "input contains invalid characters"},
      {"2024-13-01", {}, "input is out of range"},
      {"2023-02-29", {}, "input is out of range"},
      {"2024-00-10", {}, "input is out of range"},
  };
  for (const auto& c : cases) {
    auto read = halyn_core::parse_calendar_date(c.text);
    if (c.error) {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error().message, c.error) << c.text;
    } else {
      ASSERT_TRUE(read) << c.text << ": " << read.error().message;
      EXPECT_EQ(*read, c.date) << c.text;
    }
  }
}

TEST(DateTimeJson, StringOnlyWithThePlaceOfTheText) {
  auto bad_type = json::read<DateTime>("5");
  ASSERT_FALSE(bad_type);
  EXPECT_EQ(bad_type.error().message,
            "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 column 1");
  auto bad_text = json::read<DateTime>(R"("nope")");
  ASSERT_FALSE(bad_text);
  EXPECT_EQ(bad_text.error().message, "input contains invalid characters at line 1 column 6");
  auto good = json::read<DateTime>(R"("2024-03-05T10:15:30+02:00")");
  ASSERT_TRUE(good);
  EXPECT_EQ(json::write(*good), R"("2024-03-05T08:15:30Z")");
}

TEST(DateTimeOffsetText, KeepsTheFractionRule) {
  for (auto [text, written] : {std::pair{"2025-03-01T09:30:05.12Z", "2025-03-01T09:30:05.120+00:00"},
                               std::pair{"2025-03-01T09:30:05Z", "2025-03-01T09:30:05+00:00"},
                               std::pair{"2025-03-01T11:30:05.000005+02:00", "2025-03-01T09:30:05.000005+00:00"},
                               std::pair{"2025-03-01T09:30:05.000000001Z", "2025-03-01T09:30:05.000000001+00:00"}}) {
    auto t = DateTime::parse(text);
    ASSERT_TRUE(t) << text;
    EXPECT_EQ(t->to_string_with_offset(), written);
  }
}

TEST(DateTimeNow, IsTheSystemClock) {
  auto before = std::chrono::system_clock::now();
  auto now = DateTime::now().time_point();
  auto after = std::chrono::system_clock::now();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

TEST(ShortId, TwelveLowerCaseHexCharactersEachTimeNew) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = halyn_core::short_id();
    ASSERT_EQ(id.size(), 12u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(UuidV4, LowerCaseHyphenatedVersionFourEachTimeNew) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = halyn_core::uuid_v4();
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t at : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[at], '-') << id;
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    std::string digits = id;
    std::erase(digits, '-');
    EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(UuidV4, BytesCarryTheVersionAndVariantBitsEachTimeNew) {
  std::set<std::array<unsigned char, 16>> seen;
  for (int i = 0; i < 100; ++i) {
    const auto bytes = halyn_core::uuid_v4_bytes();
    EXPECT_EQ(bytes[6] >> 4, 4);
    EXPECT_EQ(bytes[8] >> 6, 2);
    seen.insert(bytes);
  }
  EXPECT_EQ(seen.size(), 100u);
}

// The random bytes behind identifiers are drawn in blocks; a forked child
// inherits the parent's block and must not hand out the parent's next id.
TEST(UuidV4, AForkedChildDoesNotRepeatItsParentsNextId) {
  (void)halyn_core::uuid_v4();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string id = halyn_core::uuid_v4();
    const bool written = ::write(fds[1], id.data(), id.size()) == static_cast<ssize_t>(id.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(fds[1]);
  std::string from_child(36, '\0');
  const ssize_t got = ::read(fds[0], from_child.data(), from_child.size());
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(got, 36);
  EXPECT_NE(from_child, halyn_core::uuid_v4());
}

TEST(DateTime, NowOnAClockIsWhatItReads) {
  halyn_testing::ManualWallClock clock;
  EXPECT_EQ(DateTime::now_on(clock).to_string(), "2026-01-01T00:00:00Z");
  clock.advance(std::chrono::milliseconds(1500));
  EXPECT_EQ(DateTime::now_on(clock), DateTime(clock.now()));
}

}  // namespace
