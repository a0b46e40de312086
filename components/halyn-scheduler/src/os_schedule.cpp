#include "halyn/scheduler/os_schedule.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "halyn/core/saturating.hpp"
#include "halyn/core/text.hpp"
#include "halyn/home/home.hpp"
#include "os_schedule_detail.hpp"

namespace halyn_scheduler {
namespace {

using detail::inexpressible;
using detail::quoted;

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

}  // namespace

namespace detail {

OsScheduleResult<std::vector<std::string_view>> cron_fields(std::string_view expression) {
  HALYN_TRY(validate_cron(expression));
  return halyn_core::split_whitespace(expression);
}

OsScheduleResult<void> checked_for_rendering(const OsScheduleSpec& spec) {
  HALYN_TRY(spec.validate_values());
  if (const auto* cron = std::get_if<CronSchedule>(&spec.schedule)) HALYN_TRY(validate_cron(cron->expression));
  return {};
}

std::optional<std::string> owner_home_text() {
  auto root = halyn_home::root();
  if (!root) return std::nullopt;
  return halyn_core::to_utf8_lossy(root->string());
}

}  // namespace detail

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
  const auto number = [](std::string_view text) {
    return halyn_core::parse_integer<std::int64_t>(text, halyn_core::PlusSign::accepted);
  };
  std::set<std::int64_t> values;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t comma = field.find(',', begin);
    const std::string_view piece = field.substr(begin, comma == std::string_view::npos ? field.npos : comma - begin);
    std::int64_t step = 1;
    std::string_view range = piece;
    const std::size_t slash = piece.find('/');
    if (slash != std::string_view::npos) {
      auto parsed = number(piece.substr(slash + 1));
      if (!parsed) return std::unexpected(inexpressible(fmt::format("bad step in cron field {}", quoted(piece))));
      if (*parsed <= 0) return std::unexpected(inexpressible(fmt::format("cron step must be positive: {}", quoted(piece))));
      step = *parsed;
      range = piece.substr(0, slash);
    }
    std::int64_t start = lo;
    std::int64_t end = hi;
    if (range != "*") {
      if (const std::size_t dash = range.find('-'); dash != std::string_view::npos) {
        auto from = number(range.substr(0, dash));
        auto to = number(range.substr(dash + 1));
        if (!from || !to) return std::unexpected(inexpressible(fmt::format("bad range in cron field {}", quoted(piece))));
        start = *from;
        end = *to;
      } else {
        auto single = number(range);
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
                        .owner_home = detail::owner_home_text()};
}

OsScheduleResult<void> OsScheduleSpec::validate_values() const {
  HALYN_TRY(validate_command_value("program", program));
  for (const std::string& arg : args) HALYN_TRY(validate_command_value("arg", arg));
  if (working_dir) HALYN_TRY(validate_command_value("working_dir", *working_dir));
  if (log_path) HALYN_TRY(validate_command_value("log_path", *log_path));
  return {};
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
