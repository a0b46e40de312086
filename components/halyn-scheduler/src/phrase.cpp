#include "halyn/scheduler/phrase.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "halyn/core/text.hpp"

namespace halyn_scheduler::phrase {
namespace {

using halyn_registry::declarative::AgentCadence;
using halyn_registry::declarative::AgentCadenceTrigger;

struct Rule {
  AgentCadenceTrigger trigger;
  std::string schedule;
};

constexpr bool is_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// The words of the phrase joined by single spaces, ASCII capitals lowered.
std::string normalised(std::string_view trimmed) {
  std::string out;
  for (std::string_view word : halyn_core::split_whitespace(trimmed)) {
    if (!out.empty()) out.push_back(' ');
    for (char c : word) out.push_back(halyn_core::ascii_lower(c));
  }
  return out;
}

std::optional<Rule> whole_phrase(std::string_view text) {
  static const std::array<std::pair<std::string_view, Rule>, 5> kPhrases{{
      {"hourly", {AgentCadenceTrigger::interval, "1h"}},
      {"on request", {AgentCadenceTrigger::manual, ""}},
      {"when i ask for a reply or follow-up", {AgentCadenceTrigger::manual, ""}},
      {"whenever i assign a research question", {AgentCadenceTrigger::manual, ""}},
      {"weekdays in the morning, plus when i ask", {AgentCadenceTrigger::cron, "0 9 * * 1-5"}},
  }};
  for (const auto& [phrase, rule] : kPhrases) {
    if (text == phrase) return rule;
  }
  return std::nullopt;
}

// "every N minute(s)|hour(s)" with 1 <= N < 2^64.
std::optional<Rule> every_form(std::string_view text) {
  const std::vector<std::string_view> words = halyn_core::split_whitespace(text);
  if (words.size() != 3 || words[0] != "every") return std::nullopt;
  const auto parsed = halyn_core::parse_integer<std::uint64_t>(words[1], halyn_core::PlusSign::accepted);
  if (!parsed || *parsed == 0) return std::nullopt;
  const std::uint64_t n = *parsed;
  const std::string_view unit = words[2];
  if (unit == "minute" || unit == "minutes") return Rule{AgentCadenceTrigger::interval, fmt::format("{}m", n)};
  if (unit == "hour" || unit == "hours") return Rule{AgentCadenceTrigger::interval, fmt::format("{}h", n)};
  return std::nullopt;
}

std::optional<std::uint8_t> day_number(std::string_view day) {
  static constexpr std::array<std::string_view, 7> kDays{"sunday",   "monday", "tuesday", "wednesday",
                                                         "thursday", "friday", "saturday"};
  const auto found = std::ranges::find(kDays, day);
  if (found == kDays.end()) return std::nullopt;
  return static_cast<std::uint8_t>(found - kDays.begin());
}

std::optional<Rule> calendar_form(std::string_view text) {
  constexpr std::string_view kDaily = "daily at ";
  constexpr std::string_view kWeekdays = "weekdays at ";
  constexpr std::string_view kWeekly = "weekly on ";
  if (text.starts_with(kDaily)) {
    const auto time = parse_time(text.substr(kDaily.size()));
    if (time) return Rule{AgentCadenceTrigger::cron, fmt::format("{} {} * * *", time->minute, time->hour)};
  } else if (text.starts_with(kWeekdays)) {
    const auto time = parse_time(text.substr(kWeekdays.size()));
    if (time) return Rule{AgentCadenceTrigger::cron, fmt::format("{} {} * * 1-5", time->minute, time->hour)};
  } else if (text.starts_with(kWeekly)) {
    const std::string_view rest = text.substr(kWeekly.size());
    const std::size_t at = rest.find(" at ");
    if (at == std::string_view::npos) return std::nullopt;
    const auto day = day_number(rest.substr(0, at));
    const auto time = parse_time(rest.substr(at + 4));
    if (day && time) {
      return Rule{AgentCadenceTrigger::cron, fmt::format("{} {} * * {}", time->minute, time->hour, *day)};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<ClockTime> parse_time(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view hour = text.substr(0, colon);
  const std::string_view minute = text.substr(colon + 1);
  if (hour.size() > 2 || !is_digits(hour) || minute.size() != 2 || !is_digits(minute)) return std::nullopt;
  auto value = [](std::string_view digits) {
    unsigned v = 0;
    for (char c : digits) v = v * 10 + static_cast<unsigned>(c - '0');
    return v;
  };
  const unsigned h = value(hour);
  const unsigned m = value(minute);
  if (h > 23 || m > 59) return std::nullopt;
  return ClockTime{static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(m)};
}

ScheduleSuggestion suggest_schedule(std::string_view phrase, std::optional<std::string_view> timezone) {
  const std::string_view trimmed = halyn_core::trim_whitespace(phrase);
  if (trimmed.empty()) return {.cadence = std::nullopt, .reason = std::string(kEmptyPhrase)};
  const std::string text = normalised(trimmed);
  std::optional<Rule> rule = whole_phrase(text);
  if (!rule) rule = every_form(text);
  if (!rule) rule = calendar_form(text);
  if (!rule) return {.cadence = std::nullopt, .reason = std::string(kUnsupportedPhrase)};
  std::optional<std::string> zone;
  if (timezone) {
    const std::string_view trimmed_zone = halyn_core::trim_whitespace(*timezone);
    if (!trimmed_zone.empty()) zone = std::string(trimmed_zone);
  }
  return {.cadence = AgentCadence{.trigger = rule->trigger,
                                  .schedule = std::move(rule->schedule),
                                  .timezone = std::move(zone),
                                  .phrase = std::string(trimmed)},
          .reason = std::nullopt};
}

}  // namespace halyn_scheduler::phrase
