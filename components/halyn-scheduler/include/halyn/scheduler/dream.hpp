// The task this system ships: an hourly memory consolidation named
// "halyn-dream", whose prompt "memory.consolidate" is the name under which
// consolidation is offered to agents.
//
// `ensure_dream_task` makes sure a store holds a task of that exact name
// (whatever its id, trigger, schedule or enabled flag): it saves a new one,
// `Task::make("halyn-dream", "memory.consolidate")` with an interval trigger
// of "1h", when none is listed. A store that cannot be listed counts as empty.
// Events (target "halyn_scheduler::dream"): "created dream task (1h
// interval)" with the path written, or the warning "failed to create dream
// task: {}" with the save's error.
//
// Thread-safety: as the store's; two processes racing may each create one.
#pragma once

#include <string_view>

#include "halyn/scheduler/task.hpp"

namespace halyn_scheduler {

inline constexpr std::string_view kDreamTaskName = "halyn-dream";
inline constexpr std::string_view kDreamTaskPrompt = "memory.consolidate";
inline constexpr std::string_view kDreamTaskSchedule = "1h";

// True when it created and saved the task; false when one was there or the
// save failed.
bool ensure_dream_task(const TaskStore& store,
                       const halyn_core::WallClock& clock = halyn_core::system_clock_source());

}  // namespace halyn_scheduler
