// Runs tasks (task.hpp) inside this process, one occurrence at a time,
// through the caller's agent runner.
//
// An occurrence is one run. Its id names the slot of the schedule the run
// belongs to, "<task id>:<kind>:<part>":
//
//   trigger     kind    part
//   once        once    0
//   cron        cron    floor(E / 1000 / P)
//   interval    int     floor(E / 1000 / P)
//   file_watch  file    the file hash, 16 lower-case hex digits (zeros: none)
//   manual      -       no id: each run gets a fresh 10-character one
//
// E is the whole milliseconds from `created_at` to the occurrence's start (0
// when negative); P is parse_interval(schedule), raised to 1 when below 1 or
// NaN (a cron expression reads as 60). A slot whose history already holds a
// running or completed execution is not run again: the occurrence answers
// that execution and leaves the task as it was. A failed one is run again.
//
// Every occurrence runs the agent (never the task's command) on an executor
// runtime made for it from the executor's one SharedInfra, with a fresh
// mailbox, and records the result in the task: status, last run, run count
// (wrapping), and the execution appended to the history. A failed agent run
// is an execution with status failed, an empty answer and the error text.
//
// Loops: cron and interval tasks run at once and then after each run wait
// parse_interval(schedule) seconds (a fixed delay); file_watch tasks poll the
// file every 2 seconds and run on each change after the baseline; once and
// manual tasks run once. A loop ends when the task is disabled at the start
// of a cycle, when `max_iterations` runs were made (a skipped occurrence
// counts), or when the shutdown value turns true during a wait; a writer
// dropped during a wait counts as shutdown. Setting it false during a wait
// cuts the wait short. An interval that is negative, NaN or 2^64 seconds or
// more is refused before any occurrence (`unusable_interval`).
//
// The executor never reads or writes the task store: callers save the task.
//
// Thread-safety: an executor may run several tasks at once; a task is held
// exclusively by the call it is given to, until that call ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/clock.hpp"
#include "halyn/core/datetime.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/latest_value.hpp"
#include "halyn/multi/agent_runner.hpp"
#include "halyn/multi/shared.hpp"
#include "halyn/scheduler/scheduler_error.hpp"
#include "halyn/scheduler/task.hpp"

namespace halyn_scheduler {

// The receiving side of the shutdown value: true means stop.
using Shutdown = halyn_core::LatestValueReader<bool>;

// The poll period of file_watch loops.
inline constexpr std::chrono::seconds kFileWatchPeriod{2};

struct ExecutorOptions {
  // The loops wait on it.
  halyn_core::MonotonicClock* clock = &halyn_core::steady_clock_source();
  // Start and finish times, and the period numbers against `created_at`.
  const halyn_core::WallClock* wall_clock = &halyn_core::system_clock_source();
  halyn_core::FileSystem* fs = &halyn_core::default_file_system();
};

// The occurrence id of `task` at `now`; none for a manual task.
std::optional<std::string> occurrence_id(const Task& task, std::optional<std::uint64_t> file_hash,
                                         halyn_core::DateTime now);

// SipHash-1-3 under zero keys of the file's length (8 bytes, little-endian)
// followed by its bytes, read in chunks; none when it cannot be read.
std::optional<std::uint64_t> file_hash(halyn_core::FileSystem& fs, const std::filesystem::path& path);

// The wait of an interval task, or `unusable_interval`.
SchedulerResult<std::chrono::nanoseconds> interval_wait(const Task& task);

class Executor {
 public:
  explicit Executor(std::shared_ptr<halyn_multi::AgentRunner> runner, ExecutorOptions options = {});

  // One occurrence of `task`; `file_hash` matters only to file_watch tasks.
  boost::asio::awaitable<TaskExecution> run_occurrence(Task& task, std::optional<std::uint64_t> file_hash);

  // By the task's trigger: run_file_watch, run_interval (cron and interval),
  // or one run_occurrence whatever `enabled`, the limit and the shutdown say.
  // The executions in the order produced, each id once.
  boost::asio::awaitable<SchedulerResult<std::vector<TaskExecution>>> run_loop(
      Task& task, std::optional<std::uint32_t> max_iterations, Shutdown shutdown);
  // Ends "scheduled" when the task is enabled, else "completed".
  boost::asio::awaitable<SchedulerResult<std::vector<TaskExecution>>> run_interval(
      Task& task, std::optional<std::uint32_t> max_iterations, Shutdown shutdown);
  // Ends "completed".
  boost::asio::awaitable<std::vector<TaskExecution>> run_file_watch(Task& task,
                                                                    std::optional<std::uint32_t> max_iterations,
                                                                    Shutdown shutdown);

 private:
  std::shared_ptr<halyn_multi::AgentRunner> runner_;
  halyn_multi::SharedInfra infra_;
  ExecutorOptions options_;
};

}  // namespace halyn_scheduler
