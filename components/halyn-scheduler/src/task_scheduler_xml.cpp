#include "halyn/scheduler/os_schedule.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "halyn/core/text.hpp"
#include "os_schedule_detail.hpp"

namespace halyn_scheduler {
namespace {

using detail::cron_fields;
using detail::inexpressible;
using detail::line;
using detail::quoted;

// ---- Task Scheduler.

constexpr std::string_view kStartDate = "2000-01-01";

void time_trigger(std::string& out, std::string_view start, std::string_view interval) {
  line(out, "    <TimeTrigger>");
  line(out, fmt::format("      <StartBoundary>{}</StartBoundary>", start));
  line(out, "      <Enabled>true</Enabled>");
  line(out, "      <Repetition>");
  line(out, fmt::format("        <Interval>{}</Interval>", interval));
  line(out, "        <StopAtDurationEnd>false</StopAtDurationEnd>");
  line(out, "      </Repetition>");
  line(out, "    </TimeTrigger>");
}

OsScheduleResult<std::string> schtasks_trigger(const OsSchedule& schedule) {
  std::string out;
  if (const auto* interval = std::get_if<IntervalSchedule>(&schedule)) {
    const std::uint64_t s = interval->seconds;
    if (s < 60 || s % 60 != 0) {
      return std::unexpected(inexpressible(fmt::format(
          "Task Scheduler repetition granularity is whole minutes; {}s is not (use the in-daemon timer for "
          "sub-minute)",
          s)));
    }
    time_trigger(out, fmt::format("{}T00:00:00", kStartDate), fmt::format("PT{}M", s / 60));
    return out;
  }
  HALYN_ASSIGN_OR_RETURN(const auto fields, cron_fields(std::get<CronSchedule>(schedule).expression));
  struct Range {
    std::string_view name;
    std::int64_t lo, hi;
  };
  static constexpr Range kRanges[] = {
      {"minute", 0, 59}, {"hour", 0, 23}, {"day-of-month", 1, 31}, {"month", 1, 12}, {"day-of-week", 0, 6}};
  std::optional<std::int64_t> value[5];
  for (std::size_t i = 0; i < 5; ++i) {
    HALYN_ASSIGN_OR_RETURN(auto values, expand_cron_field(fields[i], kRanges[i].lo, kRanges[i].hi));
    if (!values) continue;
    if (values->size() != 1) {
      return std::unexpected(inexpressible(fmt::format(
          "Task Scheduler can't express a multi-valued {} field ({}) in one trigger; use the in-daemon timer or split "
          "the schedule",
          kRanges[i].name, quoted(fields[i]))));
    }
    value[i] = values->front();
  }
  const auto& [minute, hour, day, month, weekday] = value;
  if (!minute) {
    return std::unexpected(inexpressible("a `*` minute means every minute; use Interval { seconds: 60 } instead"));
  }
  if (day && weekday) {
    return std::unexpected(inexpressible(
        "Task Scheduler can't express cron's OR of day-of-month and day-of-week; split into two schedules"));
  }
  if (!hour) {
    if (day || month || weekday) {
      return std::unexpected(
          inexpressible("a `*` hour with a day/month constraint isn't expressible here; pin the hour"));
    }
    time_trigger(out, fmt::format("{}T00:{:02}:00", kStartDate, *minute), "PT1H");
    return out;
  }
  static constexpr std::string_view kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                               "Thursday", "Friday", "Saturday"};
  static constexpr std::string_view kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                                 "July",    "August",   "September", "October", "November", "December"};
  line(out, "    <CalendarTrigger>");
  line(out, fmt::format("      <StartBoundary>{}T{:02}:{:02}:00</StartBoundary>", kStartDate, *hour, *minute));
  line(out, "      <Enabled>true</Enabled>");
  if (weekday) {
    if (month) return std::unexpected(inexpressible("a month filter on a weekly (day-of-week) schedule isn't expressible here"));
    line(out, "      <ScheduleByWeek>");
    line(out, "        <DaysOfWeek>");
    line(out, fmt::format("          <{}/>", kDays[*weekday]));
    line(out, "        </DaysOfWeek>");
    line(out, "        <WeeksInterval>1</WeeksInterval>");
    line(out, "      </ScheduleByWeek>");
  } else if (day) {
    line(out, "      <ScheduleByMonth>");
    line(out, "        <DaysOfMonth>");
    line(out, fmt::format("          <Day>{}</Day>", *day));
    line(out, "        </DaysOfMonth>");
    line(out, "        <Months>");
    if (month) {
      line(out, fmt::format("          <{}/>", kMonths[*month - 1]));
    } else {
      for (std::string_view name : kMonths) line(out, fmt::format("          <{}/>", name));
    }
    line(out, "        </Months>");
    line(out, "      </ScheduleByMonth>");
  } else {
    if (month) {
      return std::unexpected(
          inexpressible("a month filter on a daily schedule isn't expressible here; add a day-of-month"));
    }
    line(out, "      <ScheduleByDay>");
    line(out, "        <DaysInterval>1</DaysInterval>");
    line(out, "      </ScheduleByDay>");
  }
  line(out, "    </CalendarTrigger>");
  return out;
}

std::string schtasks_arguments(const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    if (args[i].find_first_of(" \t\"") != std::string::npos) {
      out += '"';
      out += halyn_core::replace_all(args[i], "\"", "\"\"");
      out += '"';
    } else {
      out += args[i];
    }
  }
  return out;
}

}  // namespace

OsScheduleResult<std::string> OsScheduleSpec::render_schtasks_xml() const {
  HALYN_TRY(detail::checked_for_rendering(*this));
  HALYN_ASSIGN_OR_RETURN(const std::string trigger, schtasks_trigger(schedule));
  std::string out;
  line(out, R"(<?xml version="1.0" encoding="UTF-16"?>)");
  line(out, R"(<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">)");
  line(out, "  <RegistrationInfo>");
  line(out, fmt::format("    <Description>HALYN task {}</Description>", xml_escape(label)));
  line(out, "  </RegistrationInfo>");
  line(out, "  <Triggers>");
  out += trigger;
  line(out, "  </Triggers>");
  line(out, "  <Principals>");
  line(out, R"(    <Principal id="Author">)");
  line(out, "      <LogonType>InteractiveToken</LogonType>");
  line(out, "      <RunLevel>LeastPrivilege</RunLevel>");
  line(out, "    </Principal>");
  line(out, "  </Principals>");
  line(out, "  <Settings>");
  line(out, "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>");
  line(out, "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>");
  line(out, "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>");
  line(out, "    <StartWhenAvailable>true</StartWhenAvailable>");
  line(out, "    <Enabled>true</Enabled>");
  line(out, "    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>");
  line(out, "  </Settings>");
  line(out, R"(  <Actions Context="Author">)");
  line(out, "    <Exec>");
  line(out, fmt::format("      <Command>{}</Command>", xml_escape(program)));
  if (!args.empty()) line(out, fmt::format("      <Arguments>{}</Arguments>", xml_escape(schtasks_arguments(args))));
  if (working_dir) line(out, fmt::format("      <WorkingDirectory>{}</WorkingDirectory>", xml_escape(*working_dir)));
  line(out, "    </Exec>");
  line(out, "  </Actions>");
  line(out, "</Task>");
  return out;
}

}  // namespace halyn_scheduler
