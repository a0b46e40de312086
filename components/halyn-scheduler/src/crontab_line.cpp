#include "halyn/scheduler/os_schedule.hpp"

#include <cstdint>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "halyn/core/text.hpp"
#include "os_schedule_detail.hpp"

namespace halyn_scheduler {
namespace {

using detail::inexpressible;

// ---- crontab.

OsScheduleResult<std::string> crontab_time(const OsSchedule& schedule) {
  if (const auto* cron = std::get_if<CronSchedule>(&schedule)) return cron->expression;
  const std::uint64_t s = std::get<IntervalSchedule>(schedule).seconds;
  if (s < 60 || s % 60 != 0) {
    return std::unexpected(inexpressible(
        fmt::format("cron granularity is whole minutes; {}s is not (use launchd StartInterval on macOS)", s)));
  }
  if (s < 3600) {
    const std::uint64_t m = s / 60;
    if (60 % m == 0) return fmt::format("*/{} * * * *", m);
    return std::unexpected(inexpressible(
        fmt::format("{}-minute interval doesn't divide 60 evenly (1,2,3,4,5,6,10,12,15,20,30 do); spacing would be "
                    "irregular",
                    m)));
  }
  if (s == 3600) return std::string("0 * * * *");
  if (s % 3600 != 0) {
    return std::unexpected(inexpressible(
        fmt::format("{}s isn't expressible as an evenly-spaced cron schedule; use launchd StartInterval", s)));
  }
  const std::uint64_t h = s / 3600;
  if (h >= 2 && h <= 23 && 24 % h == 0) return fmt::format("0 */{} * * *", h);
  if (h == 24) return std::string("0 0 * * *");
  return std::unexpected(inexpressible(fmt::format("{}-hour interval doesn't divide 24 evenly", h)));
}

// cron reads a bare "%" in the command part as a line break of the
// command's input.
std::string escape_percent(std::string_view text) { return halyn_core::replace_all(text, "%", "\\%"); }

}  // namespace

OsScheduleResult<std::string> OsScheduleSpec::render_crontab_line() const {
  HALYN_TRY(detail::checked_for_rendering(*this));
  HALYN_ASSIGN_OR_RETURN(const std::string time, crontab_time(schedule));
  std::string command = halyn_core::shell_word(program);
  for (const std::string& arg : args) command += " " + halyn_core::shell_word(arg);
  if (working_dir) command = fmt::format("cd {} && {}", halyn_core::shell_word(*working_dir), command);
  if (log_path) command = fmt::format("{} >> {} 2>&1", command, halyn_core::shell_word(*log_path));
  return fmt::format("{} {}", time, escape_percent(fmt::format("{} # {}", command, label)));
}

}  // namespace halyn_scheduler
