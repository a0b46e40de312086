#include "halyn/scheduler/executor.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "halyn/core/log.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/core/siphash.hpp"
#include "halyn/testing/manual_clock.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "halyn/testing/scripted_agent_runner.hpp"

namespace executor_test {

using halyn_scheduler::Executor;
using halyn_scheduler::ExecutorOptions;
using halyn_scheduler::Task;
using halyn_scheduler::TaskExecution;
using halyn_scheduler::TaskStatus;
using halyn_scheduler::TaskTrigger;
using halyn_testing::ManualWallClock;
using halyn_testing::ScratchDir;
using halyn_testing::ScriptedAgent;
using halyn_testing::ScriptedAgentRunner;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;
namespace fs = std::filesystem;

constexpr std::string_view kTarget = "halyn_scheduler::executor";

// A monotonic clock whose sleeps return at once and move the wall clock on
// with them, so that the period of an occurrence follows the waits. A test
// may hook each sleep (to edit a watched file between polls).
class SteppingClock final : public halyn_core::MonotonicClock {
 public:
  explicit SteppingClock(ManualWallClock& wall) : wall_(wall) {}
  time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  boost::asio::awaitable<void> sleep_for(std::chrono::nanoseconds duration) override {
    std::function<void(int)> hook;
    int index = 0;
    {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(duration);
      now_ += duration;
      index = static_cast<int>(sleeps_.size());
      hook = on_sleep;
    }
    wall_.advance(duration);
    if (hook) hook(index);
    co_return;
  }
  std::vector<std::chrono::nanoseconds> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  // Called with the 1-based number of each sleep, after the clocks moved.
  std::function<void(int)> on_sleep;

 private:
  ManualWallClock& wall_;
  mutable std::mutex mutex_;
  time_point now_{hours(1)};
  std::vector<std::chrono::nanoseconds> sleeps_;
};

// A monotonic clock whose sleeps never end on their own: only the loop's
// race with the shutdown value ends them. Tells the test when one began.
class HeldClock final : public halyn_core::MonotonicClock {
 public:
  time_point now() const override { return time_point(hours(1)); }
  boost::asio::awaitable<void> sleep_for(std::chrono::nanoseconds) override {
    {
      std::lock_guard lock(mutex_);
      ++started_;
    }
    changed_.notify_all();
    boost::asio::steady_timer never(co_await boost::asio::this_coro::executor, hours(24 * 365));
    co_await never.async_wait(boost::asio::use_awaitable);
  }
  void wait_for_sleeps(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return started_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
};

Task task_of(TaskTrigger trigger, std::string schedule, const halyn_core::WallClock& wall) {
  Task task = Task::make("agent", "the prompt", wall).with_trigger(trigger, std::move(schedule));
  task.id = "T";
  return task;
}

halyn_core::DateTime at(const ManualWallClock& wall, std::chrono::nanoseconds offset = {}) {
  return halyn_core::DateTime(std::chrono::time_point_cast<std::chrono::nanoseconds>(wall.now()) + offset);
}

std::vector<std::string> ids_of(const std::vector<TaskExecution>& executions) {
  std::vector<std::string> ids;
  for (const TaskExecution& e : executions) ids.push_back(e.execution_id);
  return ids;
}

struct Fixture {
  ManualWallClock wall;
  SteppingClock clock{wall};
  std::shared_ptr<ScriptedAgentRunner> runner = std::make_shared<ScriptedAgentRunner>();
  Executor executor{runner, ExecutorOptions{.clock = &clock, .wall_clock = &wall}};

  TaskExecution run(Task& task, std::optional<std::uint64_t> hash = std::nullopt) {
    return halyn_core::block_on(executor.run_occurrence(task, hash));
  }
  std::vector<TaskExecution> loop(Task& task, std::optional<std::uint32_t> max) {
    auto [writer, shutdown] = halyn_core::make_latest_value(false);
    auto result = halyn_core::block_on(executor.run_loop(task, max, std::move(shutdown)));
    if (!result) ADD_FAILURE() << result.error().message;
    return result ? *result : std::vector<TaskExecution>{};
  }
};

TEST(OccurrenceId, NamesTheSlotOfTheSchedule) {
  ManualWallClock wall;
  const struct {
    TaskTrigger trigger;
    std::string schedule;
    std::chrono::nanoseconds since_created;
    std::optional<std::uint64_t> hash;
    std::optional<std::string> id;
  } cases[] = {
      {TaskTrigger::once, "", hours(5), std::nullopt, "T:once:0"},
      {TaskTrigger::manual, "", hours(5), std::nullopt, std::nullopt},
      {TaskTrigger::interval, "1h", milliseconds(9'000'000), std::nullopt, "T:int:2"},
      {TaskTrigger::interval, "1h", -hours(3), std::nullopt, "T:int:0"},
      {TaskTrigger::cron, "0 * * * *", seconds(125), std::nullopt, "T:cron:2"},
      {TaskTrigger::interval, "0.5s", milliseconds(2'700), std::nullopt, "T:int:2"},
      {TaskTrigger::interval, "nan", milliseconds(2'700), std::nullopt, "T:int:2"},
      {TaskTrigger::interval, "-5s", milliseconds(2'700), std::nullopt, "T:int:2"},
      {TaskTrigger::interval, "inf", hours(100'000), std::nullopt, "T:int:0"},
      {TaskTrigger::interval, "1s", milliseconds(999), std::nullopt, "T:int:0"},
      {TaskTrigger::file_watch, "", hours(1), 0xabcULL, "T:file:0000000000000abc"},
      {TaskTrigger::file_watch, "", hours(1), std::nullopt, "T:file:0000000000000000"},
      {TaskTrigger::file_watch, "", hours(1), 0xffffffffffffffffULL, "T:file:ffffffffffffffff"},
  };
  for (const auto& c : cases) {
    const Task task = task_of(c.trigger, c.schedule, wall);
    EXPECT_EQ(halyn_scheduler::occurrence_id(task, c.hash, at(wall, c.since_created)), c.id) << c.schedule;
  }
}

TEST(RunOccurrence, RecordsACompletedRunAndBuildsTheAgentFromTheTask) {
  Fixture f;
  f.runner->script("agent", ScriptedAgent{.answer = "42", .error = "partial"});
  Task task = task_of(TaskTrigger::once, "", f.wall);
  task.system_prompt = "be brief";
  task.max_turns = 3;
  task.agent_metadata["k"] = "v";
  task.run_count = std::numeric_limits<std::uint32_t>::max();
  const TaskExecution run = f.run(task);
  EXPECT_EQ(run.execution_id, "T:once:0");
  EXPECT_EQ(run.status, TaskStatus::completed);
  EXPECT_EQ(run.answer, "42");
  EXPECT_EQ(run.error, "partial");
  EXPECT_TRUE(run.finished_at && run.duration_ms);
  EXPECT_EQ(task.status, TaskStatus::completed);
  EXPECT_EQ(task.run_count, 0u);
  EXPECT_EQ(task.last_run_at, run.started_at);
  ASSERT_EQ(task.executions, std::vector<TaskExecution>{run});
  const auto calls = f.runner->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].task, "the prompt");
  EXPECT_EQ(calls[0].spec.name, "agent");
  EXPECT_EQ(calls[0].spec.system_prompt, "be brief");
  EXPECT_EQ(calls[0].spec.max_turns, 3u);
  EXPECT_TRUE(calls[0].spec.tools.empty());
  EXPECT_EQ(calls[0].spec.metadata.at("k"), "v");
  EXPECT_FALSE(calls[0].spec.cache_control);
}

TEST(RunOccurrence, AServicedSlotIsSkippedAndAFailedOneRunsAgain) {
  Fixture f;
  halyn_core::log::ScopedCapture capture;
  Task task = task_of(TaskTrigger::once, "", f.wall);
  const TaskExecution first = f.run(task);
  const Task after_first = task;
  const TaskExecution again = f.run(task);
  EXPECT_EQ(again, first);
  EXPECT_EQ(task, after_first);
  EXPECT_EQ(f.runner->calls().size(), 1u);
  auto skipped = capture.sink().find(std::string(kTarget), "occurrence already serviced; skipping");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(*skipped[0].field("task_id"), "T");
  EXPECT_EQ(*skipped[0].field("occurrence"), "T:once:0");

  Fixture g;
  Task failed = task_of(TaskTrigger::once, "", g.wall);
  failed.executions.push_back({.execution_id = "T:once:0", .started_at = at(g.wall), .status = TaskStatus::failed});
  g.run(failed);
  EXPECT_EQ(ids_of(failed.executions), (std::vector<std::string>{"T:once:0", "T:once:0"}));
  EXPECT_EQ(g.runner->calls().size(), 1u);
}

TEST(RunOccurrence, ManualRunsGetFreshIds) {
  Fixture f;
  Task task = task_of(TaskTrigger::manual, "", f.wall);
  const TaskExecution a = f.run(task);
  const TaskExecution b = f.run(task);
  EXPECT_EQ(a.execution_id.size(), 10u);
  EXPECT_EQ(a.execution_id[8], '-');
  EXPECT_NE(a.execution_id, b.execution_id);
  EXPECT_EQ(task.run_count, 2u);
}

TEST(RunOccurrence, ARunnerErrorIsAFailedExecution) {
  Fixture f;
  halyn_core::log::ScopedCapture capture;
  f.runner->script("agent", ScriptedAgent{.answer = "ignored",
                                          .failure = halyn_core::make_error(halyn_multi::MultiErrc::agent_failed,
                                                                            "agent", "model down")});
  Task task = task_of(TaskTrigger::manual, "", f.wall);
  const TaskExecution run = f.run(task);
  EXPECT_EQ(run.status, TaskStatus::failed);
  EXPECT_EQ(run.answer, "");
  EXPECT_EQ(run.error, "agent 'agent' failed: model down");
  EXPECT_TRUE(run.finished_at && run.duration_ms);
  EXPECT_EQ(task.status, TaskStatus::failed);
  auto warned = capture.sink().find(std::string(kTarget), "task failed");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(*warned[0].field("error"), "agent 'agent' failed: model down");
}

TEST(RunLoop, EndsByLimitDisablingOrTrigger) {
  const struct {
    const char* name;
    TaskTrigger trigger;
    std::string schedule;
    bool enabled;
    std::optional<std::uint32_t> max;
    std::size_t executions;
    std::size_t sleeps;
    TaskStatus end;
  } cases[] = {
      {"interval, limit 0", TaskTrigger::interval, "1h", true, 0, 0, 0, TaskStatus::scheduled},
      {"file watch, limit 0", TaskTrigger::file_watch, "", true, 0, 0, 0, TaskStatus::completed},
      {"interval, limit 3", TaskTrigger::interval, "1h", true, 3, 3, 2, TaskStatus::scheduled},
      {"cron, limit 2", TaskTrigger::cron, "0 * * * *", true, 2, 2, 1, TaskStatus::scheduled},
      {"disabled interval", TaskTrigger::interval, "1h", false, 5, 0, 0, TaskStatus::completed},
      {"disabled file watch", TaskTrigger::file_watch, "", false, 5, 0, 0, TaskStatus::completed},
      {"disabled once", TaskTrigger::once, "", false, 0, 1, 0, TaskStatus::completed},
      {"manual, no limit", TaskTrigger::manual, "", true, std::nullopt, 1, 0, TaskStatus::completed},
  };
  for (const auto& c : cases) {
    Fixture f;
    Task task = task_of(c.trigger, c.schedule, f.wall);
    task.enabled = c.enabled;
    task.watch_path = "/nonexistent/watched";
    const auto executions = f.loop(task, c.max);
    EXPECT_EQ(executions.size(), c.executions) << c.name;
    EXPECT_EQ(f.clock.sleeps().size(), c.sleeps) << c.name;
    EXPECT_EQ(task.status, c.end) << c.name;
  }
}

TEST(RunLoop, IntervalWaitsAFixedDelayBetweenRuns) {
  Fixture f;
  Task task = task_of(TaskTrigger::interval, "1h", f.wall);
  const auto executions = f.loop(task, 3);
  EXPECT_EQ(ids_of(executions), (std::vector<std::string>{"T:int:0", "T:int:1", "T:int:2"}));
  EXPECT_EQ(f.clock.sleeps(), (std::vector<std::chrono::nanoseconds>{hours(1), hours(1)}));

  Fixture cron;
  Task every_minute = task_of(TaskTrigger::cron, "0 * * * *", cron.wall);
  cron.loop(every_minute, 2);
  EXPECT_EQ(cron.clock.sleeps(), std::vector<std::chrono::nanoseconds>{seconds(60)});
}

// Half a second between runs, but a period of one second: the second run
// falls in the first's slot, counts, and is not listed.
TEST(RunLoop, ARunInAServicedSlotCountsButIsNotListed) {
  Fixture f;
  halyn_core::log::ScopedCapture capture;
  Task task = task_of(TaskTrigger::interval, "0.5s", f.wall);
  const auto executions = f.loop(task, 3);
  EXPECT_EQ(ids_of(executions), (std::vector<std::string>{"T:int:0", "T:int:1"}));
  EXPECT_EQ(f.runner->calls().size(), 2u);
  EXPECT_EQ(f.clock.sleeps(), (std::vector<std::chrono::nanoseconds>{milliseconds(500), milliseconds(500)}));
  EXPECT_EQ(capture.sink().find(std::string(kTarget), "occurrence already serviced; skipping").size(), 1u);
}

TEST(RunLoop, UnusableIntervalsAreRefusedBeforeAnyRun) {
  for (const std::string schedule : {"-5s", "nan", "1e20", "-infs", "18446744073709551616"}) {
    Fixture f;
    Task task = task_of(TaskTrigger::interval, schedule, f.wall);
    auto [writer, shutdown] = halyn_core::make_latest_value(false);
    auto result = halyn_core::block_on(f.executor.run_loop(task, 3, std::move(shutdown)));
    ASSERT_FALSE(result) << schedule;
    EXPECT_EQ(result.error().message, "task T has an unusable interval schedule \"" + schedule +
                                          "\": the wait must be a finite, non-negative number of seconds below 2^64");
    EXPECT_TRUE(f.runner->calls().empty()) << schedule;
    EXPECT_EQ(task.status, TaskStatus::pending) << schedule;
  }
  ManualWallClock wall;
  for (const std::string schedule : {"0s", "1.8e19", "1e-12s"}) {
    EXPECT_TRUE(halyn_scheduler::interval_wait(task_of(TaskTrigger::interval, schedule, wall))) << schedule;
  }
}

// What the shutdown value does to a loop waiting between runs: false cuts
// the wait short, true or a writer gone ends the loop.
TEST(RunLoop, TheShutdownValueEndsOrShortensAWait) {
  enum class Act { set_false, set_true, drop_writer };
  const struct {
    Act act;
    std::size_t runs;
    bool cancelled;
  } cases[] = {{Act::set_false, 2, false}, {Act::set_true, 1, true}, {Act::drop_writer, 1, true}};
  for (const auto& c : cases) {
    ManualWallClock wall;
    HeldClock clock;
    auto runner = std::make_shared<ScriptedAgentRunner>();
    Executor executor(runner, ExecutorOptions{.clock = &clock, .wall_clock = &wall});
    halyn_core::log::ScopedCapture capture;
    // Manual runs have fresh ids, so the second run is never a skip.
    Task task = task_of(TaskTrigger::manual, "1h", wall);
    auto [writer, shutdown] = halyn_core::make_latest_value(false);
    std::optional<halyn_core::LatestValueWriter<bool>> held(std::move(writer));
    halyn_scheduler::SchedulerResult<std::vector<TaskExecution>> result;
    std::thread loop([&] { result = halyn_core::block_on(executor.run_interval(task, 2, std::move(shutdown))); });
    clock.wait_for_sleeps(1);
    switch (c.act) {
      case Act::set_false: held->set(false); break;
      case Act::set_true: held->set(true); break;
      case Act::drop_writer: held.reset(); break;
    }
    loop.join();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->size(), c.runs) << static_cast<int>(c.act);
    EXPECT_EQ(runner->calls().size(), c.runs);
    EXPECT_EQ(capture.sink().find(std::string(kTarget), "task cancelled").size(), c.cancelled ? 1u : 0u);
    EXPECT_EQ(task.status, TaskStatus::scheduled);
  }
}

TEST(RunFileWatch, RunsOnEachChangeAfterTheBaseline) {
  ScratchDir dir;
  const fs::path watched = dir / "watched.txt";
  std::ofstream(watched) << "v1";
  std::ofstream(dir / "v2-copy") << "v2";
  const std::string v2 =
      fmt::format("T:file:{:016x}", *halyn_scheduler::file_hash(halyn_core::default_file_system(), dir / "v2-copy"));
  Fixture f;
  // Between polls: a change, another, back to the first change's content
  // (serviced: skipped), the file removed, then nothing.
  f.clock.on_sleep = [&](int poll) {
    switch (poll) {
      case 1: std::ofstream(watched) << "v2"; break;
      case 2: std::ofstream(watched) << "v3"; break;
      case 3: std::ofstream(watched) << "v2"; break;
      case 4: fs::remove(watched); break;
      default: break;
    }
  };
  Task task = task_of(TaskTrigger::file_watch, "", f.wall);
  task.watch_path = watched;
  const auto executions = f.loop(task, 4);
  ASSERT_EQ(executions.size(), 3u);
  EXPECT_EQ(executions[0].execution_id, v2);
  EXPECT_EQ(executions[2].execution_id, "T:file:0000000000000000");
  EXPECT_EQ(f.runner->calls().size(), 3u);
  EXPECT_EQ(f.clock.sleeps().size(), 4u);
  for (auto sleep : f.clock.sleeps()) EXPECT_EQ(sleep, seconds(2));
  EXPECT_EQ(task.status, TaskStatus::completed);
}

TEST(RunFileWatch, AFileThatStaysMissingNeverRuns) {
  Fixture f;
  Task task = task_of(TaskTrigger::file_watch, "", f.wall);
  task.watch_path = "/nonexistent/watched";
  f.clock.on_sleep = [&](int poll) {
    if (poll == 5) task.enabled = false;
  };
  EXPECT_TRUE(f.loop(task, std::nullopt).empty());
  EXPECT_EQ(f.clock.sleeps().size(), 5u);
}

std::string le64(std::uint64_t n) {
  std::string bytes;
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(n >> (8 * i)));
  return bytes;
}

TEST(FileHash, MatchesReferenceDigestsAndTheWholeBufferAroundTheChunkSize) {
  ScratchDir dir;
  auto& files = halyn_core::default_file_system();
  // SipHash-1-3 under the zero key of the length prefix and the bytes, as
  // computed independently (CPython 3.11's bytes hash, PYTHONHASHSEED=0).
  std::string repeated;
  for (int i = 0; i < 40; ++i) {
    for (int b = 0; b < 256; ++b) repeated.push_back(static_cast<char>(b));
  }
  const struct {
    std::string content;
    std::uint64_t digest;
  } references[] = {{"", 13646096770106105413ULL},
                    {"a", 13743199064115861684ULL},
                    {"hello", 9754003402134539932ULL},
                    {repeated, 0xc845fdab9972ea85ULL}};
  for (const auto& r : references) {
    std::ofstream(dir / "f", std::ios::binary | std::ios::trunc) << r.content;
    EXPECT_EQ(halyn_scheduler::file_hash(files, dir / "f"), r.digest) << r.content.size() << " bytes";
  }
  constexpr std::size_t kChunk = 256 * 1024;
  for (std::size_t size : {kChunk - 1, kChunk, kChunk + 1, 2 * kChunk + 3}) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 7919) >> 3);
    std::ofstream(dir / "f", std::ios::binary | std::ios::trunc) << content;
    EXPECT_EQ(halyn_scheduler::file_hash(files, dir / "f"), halyn_core::siphash13(le64(size) + content)) << size;
  }
  EXPECT_EQ(halyn_scheduler::file_hash(files, dir / "missing"), std::nullopt);
  EXPECT_EQ(halyn_scheduler::file_hash(files, dir.path()), std::nullopt);
}

}  // namespace executor_test
