#include "halyn/scheduler/os_schedule.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "halyn/core/env.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/private_files.hpp"
#include "halyn/core/saturating.hpp"
#include "halyn/core/text.hpp"
#include "halyn/home/home.hpp"
#include "halyn/scheduler/plist_claim.hpp"

namespace halyn_scheduler {
namespace {

using halyn_core::kWorkingDirectory;

constexpr std::string_view kOsLogTarget = "halyn_scheduler::os_schedule";
constexpr std::string_view kHomeVariable = "HALYN_HOME";
constexpr std::size_t kMaxCalendarEntries = 366;

OsScheduleError inexpressible(std::string text) {
  return halyn_core::make_error(OsScheduleErrc::not_expressible, std::move(text));
}

std::string quoted(std::string_view text) { return halyn_core::debug_quoted(text); }

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

std::optional<char32_t> first_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    const char32_t c = halyn_core::decode_utf8_at(text, i, length);
    if (is_control(c)) return c;
    i += length == 0 ? 1 : length;
  }
  return std::nullopt;
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> owner_home_text() {
  auto root = halyn_home::root();
  if (!root) return std::nullopt;
  return halyn_core::to_utf8_lossy(root->string());
}

// The five fields of a checked cron expression.
OsScheduleResult<std::vector<std::string_view>> cron_fields(std::string_view expression) {
  HALYN_TRY(validate_cron(expression));
  return halyn_core::split_whitespace(expression);
}

std::string_view trigger_name(TaskTrigger trigger) {
  switch (trigger) {
    case TaskTrigger::once: return "Once";
    case TaskTrigger::cron: return "Cron";
    case TaskTrigger::interval: return "Interval";
    case TaskTrigger::file_watch: return "FileWatch";
    case TaskTrigger::manual: return "Manual";
  }
  return "";
}

void line(std::string& out, std::string_view text) {
  out += text;
  out += '\n';
}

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

// ---- LaunchAgents.

std::filesystem::path directory_of(const LaunchAgentsOptions& options) {
  return options.directory ? *options.directory : launch_agents_dir();
}

std::string display(const std::filesystem::path& path) { return halyn_core::to_utf8_lossy(path.string()); }

// The directory that receives plists, created when missing. Below a private
// parent (the /tmp fallback's "Library") both must be this user's, 0700.
OsScheduleResult<void> make_launch_agents_dir(const LaunchAgentsOptions& options) {
  halyn_core::FileSystem& fs = *options.fs;
  const std::filesystem::path directory = directory_of(options);
  std::optional<std::filesystem::path> parent = options.private_parent;
  if (!parent && directory == std::filesystem::path("/tmp") / "Library" / "LaunchAgents") {
    parent = directory.parent_path();
  }
  if (!parent) {
    HALYN_TRY(halyn_core::create_directories(fs, directory));
    return {};
  }
  for (const auto& step : {*parent, directory}) {
    if (!halyn_core::walk_directory(fs, step, {.create_missing = true, .harden_last = true})) {
      return halyn_core::fail(OsScheduleErrc::launch_agents_not_private, display(directory));
    }
  }
  return {};
}

OsScheduleResult<void> run_backend(const LaunchAgentsOptions& options, const std::filesystem::path& program,
                                   std::vector<std::string> args) {
  halyn_core::ProcessSpec spec;
  spec.argv.push_back("launchctl");
  for (std::string& arg : args) spec.argv.push_back(std::move(arg));
  spec.program = program;
  auto ran = options.runner->run_blocking(std::move(spec));
  if (!ran) return halyn_core::fail(OsScheduleErrc::io, ran.error().message);
  if (ran->status.success()) return {};
  const std::string detail =
      std::string(halyn_core::trim_whitespace(halyn_core::to_utf8_lossy(ran->standard_error.bytes)));
  return halyn_core::fail(OsScheduleErrc::command_failed, "launchctl", detail);
}

std::optional<std::filesystem::path> backend_of(const LaunchAgentsOptions& options) {
  if (options.backend) {
    if (options.backend->empty()) return std::nullopt;
    return *options.backend;
  }
  return backend_program();
}

OsScheduleError from_claim(const PlistClaimError& e) { return halyn_core::make_error(OsScheduleErrc::io, e.message); }

std::string read_text_or_empty(halyn_core::FileSystem& fs, const std::filesystem::path& path) {
  auto fd = halyn_core::open_regular_file(fs, kWorkingDirectory, path, O_RDONLY | O_CLOEXEC);
  if (!fd) return {};
  auto text = halyn_core::read_to_end(fs, fd->get());
  if (!text || !halyn_core::is_utf8(*text)) return {};
  return std::move(*text);
}

}  // namespace

OsScheduleError wrap_error(std::type_identity<OsScheduleErrc>, const halyn_core::FsError& e) {
  return halyn_core::make_error(OsScheduleErrc::io, e.message).keep_cause(e);
}

std::string task_label(std::string_view id) { return std::string(kTaskLabelPrefix) + std::string(id); }

OsScheduleResult<void> check_label(std::string_view label) {
  std::string_view id = label;
  if (id.starts_with(kTaskLabelPrefix)) id.remove_prefix(kTaskLabelPrefix.size());
  const bool bad = id == "." || id == ".." || id.find_first_of("/\\") != std::string_view::npos ||
                   first_control(id).has_value();
  if (bad) return halyn_core::fail(OsScheduleErrc::invalid_label, quoted(label));
  return {};
}

OsScheduleResult<void> validate_command_value(std::string_view name, std::string_view value) {
  if (value.empty()) return halyn_core::fail(OsScheduleErrc::invalid_command_value, fmt::format("{} is empty", name));
  if (auto c = first_control(value)) {
    return halyn_core::fail(OsScheduleErrc::invalid_command_value,
                            fmt::format("{} contains a control character (U+{:04X})", name,
                                        static_cast<std::uint32_t>(*c)));
  }
  return {};
}

OsScheduleResult<void> validate_cron(std::string_view expression) {
  const auto fields = halyn_core::split_whitespace(expression);
  if (fields.size() != 5) {
    return std::unexpected(inexpressible(fmt::format("expected a 5-field cron expression, got {} field(s): {}",
                                                     fields.size(), quoted(expression))));
  }
  for (std::string_view field : fields) {
    const bool plain = std::ranges::all_of(field, [](char c) {
      return (c >= '0' && c <= '9') || c == '*' || c == ',' || c == '-' || c == '/';
    });
    if (!plain) return std::unexpected(inexpressible(fmt::format("cron field {} has unsupported characters", quoted(field))));
  }
  return {};
}

OsScheduleResult<std::optional<std::vector<std::int64_t>>> expand_cron_field(std::string_view field, std::int64_t lo,
                                                                              std::int64_t hi) {
  if (field == "*") return std::optional<std::vector<std::int64_t>>{};
  std::set<std::int64_t> values;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t comma = field.find(',', begin);
    const std::string_view piece = field.substr(begin, comma == std::string_view::npos ? field.npos : comma - begin);
    std::int64_t step = 1;
    std::string_view range = piece;
    const std::size_t slash = piece.find('/');
    if (slash != std::string_view::npos) {
      auto parsed = parse_i64(piece.substr(slash + 1));
      if (!parsed) return std::unexpected(inexpressible(fmt::format("bad step in cron field {}", quoted(piece))));
      if (*parsed <= 0) return std::unexpected(inexpressible(fmt::format("cron step must be positive: {}", quoted(piece))));
      step = *parsed;
      range = piece.substr(0, slash);
    }
    std::int64_t start = lo;
    std::int64_t end = hi;
    if (range != "*") {
      if (const std::size_t dash = range.find('-'); dash != std::string_view::npos) {
        auto from = parse_i64(range.substr(0, dash));
        auto to = parse_i64(range.substr(dash + 1));
        if (!from || !to) return std::unexpected(inexpressible(fmt::format("bad range in cron field {}", quoted(piece))));
        start = *from;
        end = *to;
      } else {
        auto single = parse_i64(range);
        if (!single) return std::unexpected(inexpressible(fmt::format("bad value in cron field {}", quoted(piece))));
        start = *single;
        end = slash != std::string_view::npos ? hi : *single;
      }
    }
    if (end < start || end > hi || start < lo) {
      return std::unexpected(
          inexpressible(fmt::format("cron field {} out of range [{},{}]", quoted(piece), lo, hi)));
    }
    for (std::int64_t v = start; v <= end; v = halyn_core::saturating::add(v, step)) {
      values.insert(v);
      if (v == std::numeric_limits<std::int64_t>::max()) break;
    }
    if (comma == std::string_view::npos) break;
    begin = comma + 1;
  }
  return std::optional<std::vector<std::int64_t>>(std::vector<std::int64_t>(values.begin(), values.end()));
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string shell_quote(std::string_view text) {
  const bool bare = !text.empty() && std::ranges::all_of(text, [](char c) {
    return halyn_core::is_ascii_alnum(c) || c == '-' || c == '.' || c == '/' || c == ':' || c == '=' || c == '_';
  });
  if (bare) return std::string(text);
  return "'" + halyn_core::replace_all(text, "'", "'\\''") + "'";
}

OsScheduleResult<OsScheduleSpec> OsScheduleSpec::from_task(const Task& task, std::string program,
                                                           std::vector<std::string> args) {
  OsSchedule schedule;
  switch (task.trigger) {
    case TaskTrigger::cron:
      schedule = CronSchedule{std::string(halyn_core::trim_whitespace(task.schedule))};
      break;
    case TaskTrigger::interval: {
      const double seconds = parse_interval(task.schedule);
      // std::round takes halves away from zero; NaN is taken as 1.
      const double rounded = std::isnan(seconds) ? 1 : std::round(seconds);
      schedule = IntervalSchedule{std::max<std::uint64_t>(1, halyn_core::saturating::truncate_to_u64(rounded))};
      break;
    }
    case TaskTrigger::once:
    case TaskTrigger::file_watch:
    case TaskTrigger::manual: return halyn_core::fail(OsScheduleErrc::unsupported, trigger_name(task.trigger));
  }
  std::string label = task_label(task.id);
  HALYN_TRY(check_label(label));
  HALYN_TRY(validate_command_value("program", program));
  for (const std::string& arg : args) HALYN_TRY(validate_command_value("arg", arg));
  if (const auto* cron = std::get_if<CronSchedule>(&schedule)) HALYN_TRY(validate_cron(cron->expression));
  return OsScheduleSpec{.label = std::move(label),
                        .program = std::move(program),
                        .args = std::move(args),
                        .schedule = std::move(schedule),
                        .owner_home = owner_home_text()};
}

OsScheduleResult<void> OsScheduleSpec::validate_values() const {
  HALYN_TRY(validate_command_value("program", program));
  for (const std::string& arg : args) HALYN_TRY(validate_command_value("arg", arg));
  if (working_dir) HALYN_TRY(validate_command_value("working_dir", *working_dir));
  if (log_path) HALYN_TRY(validate_command_value("log_path", *log_path));
  return {};
}

namespace {

// What every renderer checks first: the command values, then a cron
// expression (already checked by from_task, but a spec may be built by hand).
OsScheduleResult<void> checked_for_rendering(const OsScheduleSpec& spec) {
  HALYN_TRY(spec.validate_values());
  if (const auto* cron = std::get_if<CronSchedule>(&spec.schedule)) HALYN_TRY(validate_cron(cron->expression));
  return {};
}

}  // namespace

OsScheduleResult<std::string> OsScheduleSpec::render_launchd_plist() const {
  HALYN_TRY(checked_for_rendering(*this));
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
    line(out, fmt::format("    <key>{}</key>", xml_escape(kHomeVariable)));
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

OsScheduleResult<std::string> OsScheduleSpec::render_crontab_line() const {
  HALYN_TRY(checked_for_rendering(*this));
  HALYN_ASSIGN_OR_RETURN(const std::string time, crontab_time(schedule));
  std::string command = shell_quote(program);
  for (const std::string& arg : args) command += " " + shell_quote(arg);
  if (working_dir) command = fmt::format("cd {} && {}", shell_quote(*working_dir), command);
  if (log_path) command = fmt::format("{} >> {} 2>&1", command, shell_quote(*log_path));
  return fmt::format("{} {}", time, escape_percent(fmt::format("{} # {}", command, label)));
}

OsScheduleResult<std::string> OsScheduleSpec::render_schtasks_xml() const {
  HALYN_TRY(checked_for_rendering(*this));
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

std::filesystem::path launch_agents_dir() {
  std::filesystem::path home = "/tmp";
  if (auto value = halyn_core::env_text("HOME")) {
    home = *value;
  } else if (auto profile = halyn_core::env_text("USERPROFILE")) {
    home = *profile;
  }
  return home / "Library" / "LaunchAgents";
}

std::optional<std::filesystem::path> backend_program() {
#if defined(HALYN_CHECKING_BUILD)
  if (auto tool = halyn_core::env_text("HALYN_TEST_LAUNCHCTL_TOOL"); tool && !tool->empty()) return *tool;
#endif
#if defined(__APPLE__)
  return halyn_core::find_program("launchctl");
#else
  return std::nullopt;
#endif
}

std::filesystem::path plist_path(const LaunchAgentsOptions& options, std::string_view label) {
  return directory_of(options) / (std::string(label) + ".plist");
}

OsScheduleResult<InstalledSchedule> install(const OsScheduleSpec& spec, const LaunchAgentsOptions& options) {
  HALYN_ASSIGN_OR_RETURN(const std::string plist, spec.render_launchd_plist());
  HALYN_TRY(check_label(spec.label));
  const auto backend = backend_of(options);
  if (!backend) return halyn_core::fail(OsScheduleErrc::no_backend);
  HALYN_TRY(make_launch_agents_dir(options));
  const std::filesystem::path path = plist_path(options, spec.label);
  (void)run_backend(options, *backend, {"unload", display(path)});
  const ClaimOptions claims{.fs = options.fs, .clock = options.clock};
  auto claim = claim_existing(path, claims);
  if (!claim) return std::unexpected(from_claim(claim.error()));
  if (auto published = publish_atomic(path, plist, claims); !published) {
    return std::unexpected(from_claim(published.error()));
  }
  InstalledSchedule installed{.label = spec.label, .detail = display(path)};
  if (*claim) {
    auto preserved = std::move(**claim).resolve();
    if (!preserved) return std::unexpected(from_claim(preserved.error()));
    if (*preserved) {
      halyn_core::log::warn(kOsLogTarget,
                            "prior LaunchAgent plist changed while being replaced (a writer holding a pre-claim "
                            "descriptor); its bytes were preserved, not clobbered",
                            {{"plist", display(path)}, {"preserved", display(**preserved)}});
      installed.conflict_preserved = display(**preserved);
    }
  }
  HALYN_TRY(run_backend(options, *backend, {"load", "-w", display(path)}));
  return installed;
}

OsScheduleResult<bool> uninstall(std::string_view label, const LaunchAgentsOptions& options) {
  HALYN_TRY(check_label(label));
  const std::filesystem::path path = plist_path(options, label);
  if (!options.fs->stat_at(kWorkingDirectory, path)) return false;
  if (const auto backend = backend_of(options)) (void)run_backend(options, *backend, {"unload", display(path)});
  HALYN_TRY(options.fs->remove(kWorkingDirectory, path));
  return true;
}

OsScheduleResult<std::vector<std::string>> list_installed(const LaunchAgentsOptions& options) {
  std::vector<std::string> labels;
  auto names = options.fs->list(directory_of(options));
  if (!names) return labels;
  for (const std::string& name : *names) {
    const std::string stem = std::filesystem::path(name).stem().string();
    if (halyn_core::is_utf8(stem) && stem.starts_with(kTaskLabelPrefix)) labels.push_back(stem);
  }
  std::ranges::sort(labels);
  return labels;
}

PlistOwnership plist_ownership(std::string_view text, const std::optional<std::string>& owner) {
  const std::string key = fmt::format("<key>{}</key>", xml_escape(kHomeVariable));
  const std::size_t at = text.find(key);
  if (at == std::string_view::npos) return PlistOwnership::unmarked;
  const std::size_t open = text.find("<string>", at + key.size());
  if (open == std::string_view::npos) return PlistOwnership::unmarked;
  const std::size_t value_at = open + std::string_view("<string>").size();
  const std::size_t close = text.find("</string>", value_at);
  if (close == std::string_view::npos) return PlistOwnership::unmarked;
  if (!owner) return PlistOwnership::foreign;
  return text.substr(value_at, close - value_at) == xml_escape(*owner) ? PlistOwnership::ours
                                                                        : PlistOwnership::foreign;
}

OsScheduleResult<ReconcileReport> reconcile(const std::set<std::string>& known, const LaunchAgentsOptions& options) {
  const std::optional<std::string> owner = owner_home_text();
  const bool overridden = halyn_home::override_root().has_value();
  ReconcileReport report;
  auto labels = list_installed(options);
  if (!labels) {
    if (labels.error().kind == OsScheduleErrc::no_backend) return report;
    return std::unexpected(labels.error());
  }
  std::vector<std::string> orphans;
  for (const std::string& label : *labels) {
    const PlistOwnership ownership =
        plist_ownership(read_text_or_empty(*options.fs, plist_path(options, label)), owner);
    const bool owned = ownership == PlistOwnership::ours || (ownership == PlistOwnership::unmarked && !overridden);
    if (!owned) continue;
    if (known.contains(label)) {
      ++report.kept;
    } else {
      orphans.push_back(label);
    }
  }
  for (const std::string& label : orphans) {
    auto removed = uninstall(label, options);
    if (removed) {
      report.removed.push_back(label);
    } else {
      report.errors.push_back(fmt::format("{}: {}", label, removed.error().message));
    }
  }
  return report;
}

OsScheduleResult<ReconcileReport> reconcile_with_tasks(const std::vector<Task>& tasks,
                                                       const LaunchAgentsOptions& options) {
  std::set<std::string> known;
  for (const Task& task : tasks) {
    if (task.trigger == TaskTrigger::cron || task.trigger == TaskTrigger::interval) known.insert(task_label(task.id));
  }
  return reconcile(known, options);
}

halyn_core::json::Json scheduled_task_summary(const std::vector<Task>& tasks, const std::set<std::string>& installed) {
  auto summaries = halyn_core::json::Json::array();
  for (const Task& task : tasks) {
    if (!task.command) continue;
    const bool durable = installed.contains(task_label(task.id));
    summaries.push_back({{"args", task.command->args},
                         {"backend", durable ? "os" : "daemon"},
                         {"durable", durable},
                         {"enabled", task.enabled},
                         {"id", task.id},
                         {"name", task.name},
                         {"program", task.command->program},
                         {"schedule", task.schedule},
                         {"trigger", halyn_core::json::enum_text(task.trigger)}});
  }
  return summaries;
}

}  // namespace halyn_scheduler
