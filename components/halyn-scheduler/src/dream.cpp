#include "halyn/scheduler/dream.hpp"

#include <algorithm>
#include <string>

#include "halyn/core/log.hpp"

namespace halyn_scheduler {
namespace {
constexpr std::string_view kDreamLogTarget = "halyn_scheduler::dream";
}  // namespace

bool ensure_dream_task(const TaskStore& store, const halyn_core::WallClock& clock) {
  const std::vector<Task> tasks = store.list();
  if (std::ranges::any_of(tasks, [](const Task& task) { return task.name == kDreamTaskName; })) return false;
  Task dream = Task::make(std::string(kDreamTaskName), std::string(kDreamTaskPrompt), clock)
                   .with_trigger(TaskTrigger::interval, std::string(kDreamTaskSchedule));
  auto saved = store.save(dream);
  if (!saved) {
    halyn_core::log::warn(kDreamLogTarget, "failed to create dream task: " + saved.error().message);
    return false;
  }
  halyn_core::log::info(kDreamLogTarget, "created dream task (1h interval)", {{"path", saved->string()}});
  return true;
}

}  // namespace halyn_scheduler
