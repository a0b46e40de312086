// The cadence reader: a short English phrase saying how often an agent should
// run ("every 15 minutes", "weekdays at 8:30", "on request") turned into an
// `AgentCadence` by fixed rules, or into a reason naming the supported forms.
//
// The phrase is trimmed of Unicode white space; its words are matched with
// single spaces between them and only the ASCII capitals lowered, so a
// lookalike such as the Kelvin sign never passes for a letter. The rules:
// the whole phrases "hourly", "on request", "when i ask for a reply or
// follow-up", "whenever i assign a research question" and "weekdays in the
// morning, plus when i ask"; "every N minute(s)|hour(s)" with N from 1 to
// 2^64 − 1 (digits, maybe one leading "+"); "daily at HH:MM", "weekdays at
// HH:MM" and "weekly on <full day name> at HH:MM". Cron texts carry hour
// and minute in plain decimal.
//
// Pure functions: no file, clock or environment is read. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "halyn/core/record.hpp"
#include "halyn/registry/declarative.hpp"

namespace halyn_scheduler::phrase {

inline constexpr std::string_view kEmptyPhrase = "cadence phrase is empty";
inline constexpr std::string_view kUnsupportedPhrase =
    "unsupported cadence phrase; use `every N minutes`, `every N hours`, `hourly`, `daily at HH:MM`, "
    "`weekdays at HH:MM`, `weekly on <day> at HH:MM`, or `on request`";

// Exactly one of the two is present. Written compact: a success as
// {"cadence":{...}}, a failure as {"cadence":null,"reason":"..."}.
struct ScheduleSuggestion {
  std::optional<halyn_registry::declarative::AgentCadence> cadence;
  std::optional<std::string> reason;

  friend bool operator==(const ScheduleSuggestion&, const ScheduleSuggestion&) = default;
};

inline const auto& json_record(std::type_identity<ScheduleSuggestion>) {
  using halyn_core::json::field;
  static const halyn_core::json::Record<ScheduleSuggestion> record(
      "ScheduleSuggestion", {
                                field("cadence", &ScheduleSuggestion::cadence).null_when_none(),
                                field("reason", &ScheduleSuggestion::reason),
                            });
  return record;
}

struct ClockTime {
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;

  friend bool operator==(const ClockTime&, const ClockTime&) = default;
};

// "H:MM" or "HH:MM" in ASCII digits, hour at most 23, minute at most 59, and
// nothing after the minutes.
std::optional<ClockTime> parse_time(std::string_view text);

// The cadence `phrase` names, with `timezone` (trimmed; blank counts as
// none) carried along; never fails.
ScheduleSuggestion suggest_schedule(std::string_view phrase, std::optional<std::string_view> timezone = std::nullopt);

}  // namespace halyn_scheduler::phrase
