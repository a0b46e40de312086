// Scheduling a command task: the cadence refusals, the task kept in the
// store, and the task file removed again when the OS schedule is not
// installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "halyn/core/json_codec.hpp"
#include "halyn/scheduler/command_task_schedule.hpp"
#include "halyn/testing/fake_launchctl.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace command_task_schedule_test {

using halyn_scheduler::CommandTaskRequest;
using halyn_scheduler::LaunchAgentsOptions;
using halyn_scheduler::SchedulerErrc;
using halyn_scheduler::TaskStore;
namespace fs = std::filesystem;

struct Fixture {
  halyn_testing::ScratchDir dir;
  halyn_testing::FakeLaunchctl launchctl;
  halyn_testing::ScopedEnv home{"HALYN_HOME", (dir / "state").string()};
  TaskStore store{dir / "tasks"};
  LaunchAgentsOptions agents{.directory = dir / "Library" / "LaunchAgents", .backend = launchctl.wrapper()};

  std::vector<std::string> stored_ids() const {
    std::vector<std::string> ids;
    for (const auto& task : store.list()) ids.push_back(task.id);
    return ids;
  }
  // The "load" runs of the fake launchctl so far.
  std::size_t loads() const {
    std::size_t count = 0;
    for (const std::string& run : launchctl.log()) count += run.find(R"("load")") != std::string::npos;
    return count;
  }
};

CommandTaskRequest request(std::optional<std::uint64_t> interval, std::optional<std::string> cron, bool durable) {
  return CommandTaskRequest{.name = "backup",
                            .program = "/usr/bin/true",
                            .args = {"run"},
                            .cadence = {.interval_secs = interval, .cron = std::move(cron)},
                            .durable = durable};
}

TEST(ScheduleCommandTask, RefusesACadenceItCannotScheduleBeforeTouchingAnything) {
  const struct {
    std::string name;
    CommandTaskRequest request;
    SchedulerErrc kind;
    std::string text;
  } cases[] = {
      {"both", request(60, "0 9 * * *", true), SchedulerErrc::cadence_ambiguous,
       "cadence must specify only one of interval_secs or cron"},
      {"neither", request({}, {}, true), SchedulerErrc::cadence_missing, "cadence must specify interval_secs or cron"},
      {"cron, not durable", request({}, "0 9 * * *", false), SchedulerErrc::cron_not_durable,
       "a cron cadence is scheduled via the OS backend (durable); set durable:true, or use interval_secs for a "
       "daemon-native timer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    auto scheduled = halyn_scheduler::schedule_command_task(c.request, f.store, f.agents);
    ASSERT_FALSE(scheduled);
    EXPECT_EQ(scheduled.error().kind, c.kind);
    EXPECT_EQ(scheduled.error().message, c.text);
    EXPECT_FALSE(fs::exists(f.store.directory()));
    EXPECT_TRUE(f.launchctl.log().empty());
  }
}

TEST(ScheduleCommandTask, KeepsTheTaskOnlyWhenItsScheduleIsInPlace) {
  const struct {
    std::string name;
    CommandTaskRequest request;
    // The fake launchctl's answers; none: no backend at all.
    std::optional<std::string> launchctl;
    // The backend, or the error text.
    std::string outcome;
    std::size_t loads;
  } cases[] = {
      {"a daemon timer installs nothing", request(60, {}, false), "[]", "daemon", 0},
      {"a durable interval", request(60, {}, true), "[]", "launchd", 1},
      {"a durable cron", request({}, "0 9 * * *", true), "[]", "launchd", 1},
      {"a failed load", request(60, {}, true), R"([{"exit": 0}, {"exit": 1, "stderr": " Load failed: 5\n"}])",
       "launchctl failed: Load failed: 5", 1},
      {"no backend", request(60, {}, true), std::nullopt, "no OS scheduling backend for this platform", 0},
      {"a cron the OS cannot express", request({}, "* * * * *", true), "[]",
       "schedule not expressible: an all-`*` cron has no calendar constraint; use Interval { seconds: 60 }", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.launchctl) {
      f.launchctl.script(*c.launchctl);
    } else {
      f.agents.backend = fs::path();
    }
    auto scheduled = halyn_scheduler::schedule_command_task(c.request, f.store, f.agents);
    EXPECT_EQ(f.loads(), c.loads);
    if (!scheduled) {
      EXPECT_EQ(scheduled.error().kind, SchedulerErrc::os_schedule);
      EXPECT_EQ(scheduled.error().message, c.outcome);
      EXPECT_TRUE(f.stored_ids().empty()) << "the saved task is removed again";
      continue;
    }
    EXPECT_EQ(scheduled->backend, c.outcome);
    EXPECT_EQ(halyn_core::json::to_value(scheduled->task.status), "scheduled");
    ASSERT_TRUE(scheduled->task.command);
    EXPECT_EQ(scheduled->task.command->program, "/usr/bin/true");
    EXPECT_EQ(f.stored_ids(), std::vector<std::string>{scheduled->task.id});
  }
}

TEST(ScheduleCommandTask, AStoreThatCannotSaveInstallsNothing) {
  Fixture f;
  std::ofstream(f.dir / "tasks") << "a file where the store's directory should be";
  auto scheduled = halyn_scheduler::schedule_command_task(request(60, {}, true), f.store, f.agents);
  ASSERT_FALSE(scheduled);
  EXPECT_EQ(scheduled.error().kind, SchedulerErrc::not_persisted);
  EXPECT_TRUE(scheduled.error().message.starts_with("could not persist scheduled task: ")) << scheduled.error().message;
  EXPECT_TRUE(f.launchctl.log().empty());
}

}  // namespace command_task_schedule_test
