#include "halyn/scheduler/phrase.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace phrase_test {

using namespace halyn_scheduler::phrase;

std::string suggested(std::string_view phrase, std::optional<std::string_view> zone = std::nullopt) {
  return halyn_core::json::write(suggest_schedule(phrase, zone));
}

std::string cadence(std::string_view trigger, std::string_view schedule, std::string_view phrase,
                    std::string_view zone = "null") {
  return fmt::format(R"({{"cadence":{{"trigger":"{}","schedule":"{}","timezone":{},"phrase":"{}"}}}})", trigger,
                     schedule, zone, phrase);
}

const std::string kUnsupported = fmt::format(R"({{"cadence":null,"reason":"{}"}})", kUnsupportedPhrase);

TEST(SuggestSchedule, RecognisedPhrasesGiveTheirCadence) {
  struct Case {
    std::string phrase;
    std::string expected;
  };
  const Case cases[] = {
      {"hourly", cadence("interval", "1h", "hourly")},
      {"every 1 hour", cadence("interval", "1h", "every 1 hour")},
      {"every 1 hours", cadence("interval", "1h", "every 1 hours")},
      {"every 007 minutes", cadence("interval", "7m", "every 007 minutes")},
      {"every 1 minute", cadence("interval", "1m", "every 1 minute")},
      {"every +2 hours", cadence("interval", "2h", "every +2 hours")},
      {"every 18446744073709551615 hours",
       cadence("interval", "18446744073709551615h", "every 18446744073709551615 hours")},
      {"daily at 09:05", cadence("cron", "5 9 * * *", "daily at 09:05")},
      {"daily at 0:00", cadence("cron", "0 0 * * *", "daily at 0:00")},
      {"daily at 9:00", cadence("cron", "0 9 * * *", "daily at 9:00")},
      {"weekdays at 17:45", cadence("cron", "45 17 * * 1-5", "weekdays at 17:45")},
      {"weekly on Sunday at 18:30", cadence("cron", "30 18 * * 0", "weekly on Sunday at 18:30")},
      {"weekly on saturday at 23:59", cadence("cron", "59 23 * * 6", "weekly on saturday at 23:59")},
      {"On Request", cadence("manual", "", "On Request")},
      {"When I ask for a reply or follow-up", cadence("manual", "", "When I ask for a reply or follow-up")},
      {"whenever I assign a research question", cadence("manual", "", "whenever I assign a research question")},
      {"Weekdays in the morning, plus when I ask",
       cadence("cron", "0 9 * * 1-5", "Weekdays in the morning, plus when I ask")},
  };
  for (const Case& c : cases) EXPECT_EQ(suggested(c.phrase), c.expected) << c.phrase;
}

TEST(SuggestSchedule, EveryOtherPhraseGetsTheOneUnsupportedReason) {
  const std::string phrases[] = {
      "every 0 minutes",      "every -5 minutes",          "every 5 mins",
      "every five minutes",   "every 5 minutes please",    "every 18446744073709551616 hours",
      "every ++2 hours",      "every + hours",             "every 2",
      "daily at 9",           "daily at 9:00 am",          "daily at 24:00",
      "weekly on mon at 9:00", "weekly on sunday",         "weekly on sunday at 7:5",
      "on request please",    "Weekdays in the morning, plus when I ask.",
      // The Kelvin sign lowers to "k" in Unicode but is no ASCII capital.
      "WEE\u212A" "DAYS AT 17:45",
  };
  for (const std::string& phrase : phrases) EXPECT_EQ(suggested(phrase), kUnsupported) << phrase;
}

TEST(SuggestSchedule, WhiteSpaceIsTrimmedAndSplitOnUnicodeRulesAndThePhraseKeptAsWritten) {
  EXPECT_EQ(suggested(" \t ", std::string_view("Europe/Paris")), R"({"cadence":null,"reason":"cadence phrase is empty"})");
  EXPECT_EQ(suggested("\u00a0\u2003"), R"({"cadence":null,"reason":"cadence phrase is empty"})");
  struct Case {
    std::string phrase;
    std::optional<std::string_view> zone;
    std::string expected;
  };
  const Case cases[] = {
      {"  Every   15   MINUTES ", " Europe/Paris ",
       cadence("interval", "15m", "Every   15   MINUTES", R"("Europe/Paris")")},
      {"Every\t15\nMINUTES", std::nullopt, cadence("interval", "15m", "Every\\t15\\nMINUTES")},
      {"\u00a0every\u200315 minutes\u00a0", std::nullopt, cadence("interval", "15m", "every\u200315 minutes")},
      {"hourly", "  ", cadence("interval", "1h", "hourly")},
      {"on request", "UTC", cadence("manual", "", "on request", R"("UTC")")},
  };
  for (const Case& c : cases) EXPECT_EQ(suggested(c.phrase, c.zone), c.expected) << c.phrase;
}

TEST(ParseTime, ReadsOneOrTwoHourDigitsAndExactlyTwoMinuteDigits) {
  struct Case {
    std::string text;
    std::optional<ClockTime> expected;
  };
  const Case cases[] = {
      {"7:30", ClockTime{7, 30}}, {"07:30", ClockTime{7, 30}}, {"23:59", ClockTime{23, 59}},
      {"0:00", ClockTime{0, 0}},  {"7:5", std::nullopt},       {"24:00", std::nullopt},
      {"12:60", std::nullopt},    {"7.30", std::nullopt},      {"730", std::nullopt},
      {"7:30pm", std::nullopt},   {"007:30", std::nullopt},    {":30", std::nullopt},
      {"+7:30", std::nullopt},    {"7:3 ", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_time(c.text), c.expected) << c.text;
}

}  // namespace phrase_test
