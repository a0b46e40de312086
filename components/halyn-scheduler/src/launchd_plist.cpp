#include "halyn/scheduler/os_schedule.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "halyn/core/saturating.hpp"
#include "os_schedule_detail.hpp"

namespace halyn_scheduler {
namespace {

using detail::cron_fields;
using detail::inexpressible;
using detail::line;

constexpr std::size_t kMaxCalendarEntries = 366;

// ---- launchd calendar entries.

OsScheduleResult<std::string> calendar_entries(std::string_view expression) {
  HALYN_ASSIGN_OR_RETURN(const auto fields, cron_fields(expression));
  if (fields[2] != "*" && fields[4] != "*") {
    return std::unexpected(
        inexpressible("launchd can't express cron's OR of day-of-month and day-of-week; install on Linux/cron or "
                      "split into two schedules"));
  }
  struct Range {
    std::string_view key;
    std::int64_t lo, hi;
  };
  static constexpr Range kRanges[] = {
      {"Minute", 0, 59}, {"Hour", 0, 23}, {"Day", 1, 31}, {"Month", 1, 12}, {"Weekday", 0, 6}};
  std::vector<std::pair<std::string_view, std::vector<std::int64_t>>> constrained;
  for (std::size_t i = 0; i < 5; ++i) {
    HALYN_ASSIGN_OR_RETURN(auto values, expand_cron_field(fields[i], kRanges[i].lo, kRanges[i].hi));
    if (values) constrained.emplace_back(kRanges[i].key, std::move(*values));
  }
  if (constrained.empty()) {
    return std::unexpected(inexpressible("an all-`*` cron has no calendar constraint; use Interval { seconds: 60 }"));
  }
  std::uint64_t product = 1;
  for (const auto& [key, values] : constrained) product = halyn_core::saturating::mul(product, values.size());
  if (product > kMaxCalendarEntries) {
    return std::unexpected(inexpressible(fmt::format(
        "schedule expands to {} launchd calendar entries (>366); use Interval, or a coarser cadence", product)));
  }
  std::vector<std::vector<std::int64_t>> combinations{{}};
  for (const auto& [key, values] : constrained) {
    std::vector<std::vector<std::int64_t>> extended;
    for (const auto& combination : combinations) {
      for (std::int64_t value : values) {
        extended.push_back(combination);
        extended.back().push_back(value);
      }
    }
    combinations = std::move(extended);
  }
  std::string out;
  const bool many = combinations.size() > 1;
  if (many) line(out, "  <array>");
  for (const auto& combination : combinations) {
    line(out, "  <dict>");
    for (std::size_t k = 0; k < constrained.size(); ++k) {
      line(out, fmt::format("    <key>{}</key>", constrained[k].first));
      line(out, fmt::format("    <integer>{}</integer>", combination[k]));
    }
    line(out, "  </dict>");
  }
  if (many) line(out, "  </array>");
  return out;
}

}  // namespace

OsScheduleResult<std::string> OsScheduleSpec::render_launchd_plist() const {
  HALYN_TRY(detail::checked_for_rendering(*this));
  std::string out;
  line(out, R"(<?xml version="1.0" encoding="UTF-8"?>)");
  line(out,
       R"(<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">)");
  line(out, R"(<plist version="1.0">)");
  line(out, "<dict>");
  line(out, "  <key>Label</key>");
  line(out, fmt::format("  <string>{}</string>", xml_escape(label)));
  line(out, "  <key>ProgramArguments</key>");
  line(out, "  <array>");
  line(out, fmt::format("    <string>{}</string>", xml_escape(program)));
  for (const std::string& arg : args) line(out, fmt::format("    <string>{}</string>", xml_escape(arg)));
  line(out, "  </array>");
  if (owner_home) {
    line(out, "  <key>EnvironmentVariables</key>");
    line(out, "  <dict>");
    line(out, fmt::format("    <key>{}</key>", xml_escape(detail::kHomeVariable)));
    line(out, fmt::format("    <string>{}</string>", xml_escape(*owner_home)));
    line(out, "  </dict>");
  }
  if (const auto* interval = std::get_if<IntervalSchedule>(&schedule)) {
    line(out, "  <key>StartInterval</key>");
    line(out, fmt::format("  <integer>{}</integer>", interval->seconds));
  } else {
    HALYN_ASSIGN_OR_RETURN(const std::string entries, calendar_entries(std::get<CronSchedule>(schedule).expression));
    line(out, "  <key>StartCalendarInterval</key>");
    out += entries;
  }
  if (working_dir) {
    line(out, "  <key>WorkingDirectory</key>");
    line(out, fmt::format("  <string>{}</string>", xml_escape(*working_dir)));
  }
  if (log_path) {
    line(out, "  <key>StandardOutPath</key>");
    line(out, fmt::format("  <string>{}</string>", xml_escape(*log_path)));
    line(out, "  <key>StandardErrorPath</key>");
    line(out, fmt::format("  <string>{}</string>", xml_escape(*log_path)));
  }
  line(out, "  <key>RunAtLoad</key>");
  line(out, "  <false/>");
  line(out, "</dict>");
  line(out, "</plist>");
  return out;
}

}  // namespace halyn_scheduler
