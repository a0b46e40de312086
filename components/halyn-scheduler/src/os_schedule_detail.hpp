// What the schedule renderers and the LaunchAgents installer share: the
// refusal of a schedule a backend cannot express, the quoted form of a value
// in a refusal, the line writer of the rendered documents, the checks every
// renderer makes first, and the state root each plist carries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "halyn/core/text.hpp"
#include "halyn/scheduler/os_schedule.hpp"

namespace halyn_scheduler::detail {

// The plist environment variable that holds its owner's state root.
inline constexpr std::string_view kHomeVariable = "HALYN_HOME";

inline OsScheduleError inexpressible(std::string text) {
  return halyn_core::make_error(OsScheduleErrc::not_expressible, std::move(text));
}

inline std::string quoted(std::string_view text) { return halyn_core::debug_quoted(text); }

inline void line(std::string& out, std::string_view text) {
  out += text;
  out += '\n';
}

// The five fields of a checked cron expression.
OsScheduleResult<std::vector<std::string_view>> cron_fields(std::string_view expression);

// What every renderer checks first: the command values, then a cron
// expression (already checked by from_task, but a spec may be built by hand).
OsScheduleResult<void> checked_for_rendering(const OsScheduleSpec& spec);

// The state root as UTF-8 text, when there is one.
std::optional<std::string> owner_home_text();

}  // namespace halyn_scheduler::detail
