#include "halyn/scheduler/executor.hpp"

#include <fcntl.h>

#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "halyn/core/first_of.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/saturating.hpp"
#include "halyn/core/siphash.hpp"
#include "halyn/multi/mailbox.hpp"

namespace halyn_scheduler {
namespace {

constexpr std::string_view kExecutorLogTarget = "halyn_scheduler::executor";
// A read of the watched file: large enough that a big file costs few calls,
// small enough that hashing never holds the file in memory.
constexpr std::size_t kHashChunk = 256 * 1024;
// Rounds of hashing a file whose size changes under the reader before it is
// read whole, so the length prefix is the length of what was hashed.
constexpr int kStreamAttempts = 3;

std::string hex16(std::uint64_t value) { return fmt::format("{:016x}", value); }

void write_length(halyn_core::SipHasher13& hasher, std::uint64_t length) {
  for (int i = 0; i < 8; ++i) hasher.write_byte(static_cast<unsigned char>(length >> (8 * i)));
}

std::int64_t period_number(const Task& task, halyn_core::DateTime now) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_point() -
                                                                             task.created_at.time_point());
  const double elapsed_ms = elapsed.count() < 0 ? 0.0 : static_cast<double>(elapsed.count());
  double period = parse_interval(task.schedule);
  if (!(period >= 1)) period = 1;
  return halyn_core::saturating::truncate_to_i64(std::floor(elapsed_ms / 1000.0 / period));
}

void add_unless_listed(std::vector<TaskExecution>& listed, TaskExecution execution) {
  for (const TaskExecution& seen : listed) {
    if (seen.execution_id == execution.execution_id) return;
  }
  listed.push_back(std::move(execution));
}

// What ended a wait between cycles.
enum class WaitEnd { elapsed, woken, shutdown };

// Waits `duration` on `clock` or until the shutdown value changes, whichever
// comes first. A writer gone counts as shutdown.
boost::asio::awaitable<WaitEnd> wait_or_shutdown(halyn_core::MonotonicClock& clock, std::chrono::nanoseconds duration,
                                                 Shutdown& shutdown) {
  auto outcome = co_await halyn_core::first_of(clock.sleep_for(duration), shutdown.changed());
  if (outcome.index() == 0) co_return WaitEnd::elapsed;
  if (!std::get<1>(outcome)) co_return WaitEnd::shutdown;
  co_return shutdown.get() ? WaitEnd::shutdown : WaitEnd::woken;
}

}  // namespace

std::optional<std::string> occurrence_id(const Task& task, std::optional<std::uint64_t> file_hash,
                                         halyn_core::DateTime now) {
  switch (task.trigger) {
    case TaskTrigger::once: return task.id + ":once:0";
    case TaskTrigger::cron: return task.id + ":cron:" + std::to_string(period_number(task, now));
    case TaskTrigger::interval: return task.id + ":int:" + std::to_string(period_number(task, now));
    case TaskTrigger::file_watch: return task.id + ":file:" + hex16(file_hash.value_or(0));
    case TaskTrigger::manual: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> file_hash(halyn_core::FileSystem& fs, const std::filesystem::path& path) {
  auto fd = halyn_core::open_regular_file(fs, halyn_core::kWorkingDirectory, path, O_RDONLY | O_CLOEXEC);
  if (!fd) return std::nullopt;
  std::vector<char> chunk(kHashChunk);
  for (int attempt = 0; attempt < kStreamAttempts; ++attempt) {
    auto status = fs.stat(fd->get());
    if (!status) return std::nullopt;
    const auto expected = static_cast<std::uint64_t>(status->st_size);
    halyn_core::SipHasher13 hasher;
    write_length(hasher, expected);
    std::uint64_t total = 0;
    for (;;) {
      auto got = fs.read(fd->get(), static_cast<off_t>(total), std::span<char>(chunk));
      if (!got) return std::nullopt;
      if (*got == 0) break;
      total += *got;
      if (total > expected) break;
      hasher.write(std::string_view(chunk.data(), *got));
    }
    if (total == expected) return hasher.finish();
  }
  // The file keeps changing size: hash one whole read of it.
  auto bytes = halyn_core::read_to_end(fs, fd->get());
  if (!bytes) return std::nullopt;
  halyn_core::SipHasher13 hasher;
  write_length(hasher, bytes->size());
  hasher.write(*bytes);
  return hasher.finish();
}

SchedulerResult<std::chrono::nanoseconds> interval_wait(const Task& task) {
  const double seconds = parse_interval(task.schedule);
  if (!(seconds >= 0) || !(seconds < 18446744073709551616.0)) {
    return halyn_core::fail(SchedulerErrc::unusable_interval, task.id, task.schedule);
  }
  // Waits past the clock's range are cut to half of it (centuries), so a
  // deadline computed from one cannot overflow.
  constexpr double kLongestNs = static_cast<double>(std::numeric_limits<std::int64_t>::max() / 2);
  const double ns = std::round(seconds * 1e9);
  if (ns >= kLongestNs) return std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max() / 2);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

Executor::Executor(std::shared_ptr<halyn_multi::AgentRunner> runner, ExecutorOptions options)
    : runner_(std::move(runner)), infra_(halyn_multi::SharedInfra::make()), options_(options) {}

boost::asio::awaitable<TaskExecution> Executor::run_occurrence(Task& task, std::optional<std::uint64_t> hash) {
  const halyn_core::DateTime started = halyn_core::DateTime::now_on(*options_.wall_clock);
  std::optional<std::string> occurrence = occurrence_id(task, hash, started);
  if (occurrence) {
    for (const TaskExecution& earlier : task.executions) {
      if (earlier.execution_id == *occurrence &&
          (earlier.status == TaskStatus::running || earlier.status == TaskStatus::completed)) {
        halyn_core::log::info(kExecutorLogTarget, "occurrence already serviced; skipping",
                              {{"task_id", task.id}, {"occurrence", *occurrence}});
        co_return earlier;
      }
    }
  }
  TaskExecution execution{.execution_id = occurrence ? std::move(*occurrence) : new_task_id(),
                          .started_at = started};
  task.status = TaskStatus::running;

  halyn_multi::AgentSpec spec{.name = task.name,
                              .system_prompt = task.system_prompt,
                              .max_turns = task.max_turns,
                              .metadata = task.agent_metadata,
                              .cache_control = false};
  std::optional<std::expected<halyn_multi::AgentOutput, halyn_multi::MultiError>> result;
  {
    // The runtime and the mailbox live for this run only.
    halyn_engine::executor::Runtime runtime = infra_.make_runtime();
    auto mailbox = std::make_shared<halyn_multi::Mailbox>();
    const auto begun = options_.clock->now();
    result.emplace(co_await runner_->run(std::move(spec), task.prompt, runtime, std::move(mailbox)));
    const std::chrono::duration<double, std::milli> elapsed = options_.clock->now() - begun;
    execution.duration_ms = elapsed.count();
  }

  if (*result) {
    halyn_core::log::info(kExecutorLogTarget, "task completed",
                          {{"task_id", task.id}, {"task_name", task.name}, {"duration_ms", *execution.duration_ms}});
    execution.answer = std::move((*result)->answer);
    execution.error = std::move((*result)->error);
    execution.status = TaskStatus::completed;
  } else {
    halyn_core::log::warn(kExecutorLogTarget, "task failed",
                          {{"task_id", task.id}, {"task_name", task.name}, {"error", result->error().message}});
    execution.error = result->error().message;
    execution.status = TaskStatus::failed;
  }
  execution.finished_at = halyn_core::DateTime::now_on(*options_.wall_clock);

  task.last_run_at = started;
  task.run_count += 1;  // wraps at 2^32 by unsigned arithmetic
  task.status = execution.status;
  task.executions.push_back(execution);
  co_return execution;
}

boost::asio::awaitable<SchedulerResult<std::vector<TaskExecution>>> Executor::run_loop(
    Task& task, std::optional<std::uint32_t> max_iterations, Shutdown shutdown) {
  switch (task.trigger) {
    case TaskTrigger::file_watch:
      co_return co_await run_file_watch(task, max_iterations, std::move(shutdown));
    case TaskTrigger::cron:
    case TaskTrigger::interval: co_return co_await run_interval(task, max_iterations, std::move(shutdown));
    case TaskTrigger::once:
    case TaskTrigger::manual: break;
  }
  std::vector<TaskExecution> executions;
  executions.push_back(co_await run_occurrence(task, std::nullopt));
  co_return executions;
}

boost::asio::awaitable<SchedulerResult<std::vector<TaskExecution>>> Executor::run_interval(
    Task& task, std::optional<std::uint32_t> max_iterations, Shutdown shutdown) {
  HALYN_CO_ASSIGN_OR_RETURN(const auto wait, interval_wait(task));
  std::vector<TaskExecution> executions;
  std::uint32_t runs = 0;
  task.status = TaskStatus::scheduled;
  const auto limit_reached = [&] { return max_iterations && runs >= *max_iterations; };
  while (task.enabled && !limit_reached()) {
    add_unless_listed(executions, co_await run_occurrence(task, std::nullopt));
    ++runs;
    if (limit_reached()) break;
    if (co_await wait_or_shutdown(*options_.clock, wait, shutdown) == WaitEnd::shutdown) {
      halyn_core::log::info(kExecutorLogTarget, "task cancelled", {{"task_id", task.id}});
      break;
    }
  }
  task.status = task.enabled ? TaskStatus::scheduled : TaskStatus::completed;
  co_return executions;
}

boost::asio::awaitable<std::vector<TaskExecution>> Executor::run_file_watch(
    Task& task, std::optional<std::uint32_t> max_iterations, Shutdown shutdown) {
  std::vector<TaskExecution> executions;
  std::uint32_t runs = 0;
  std::optional<std::uint64_t> baseline = file_hash(*options_.fs, task.watch_path);
  task.status = TaskStatus::scheduled;
  while (task.enabled && !(max_iterations && runs >= *max_iterations)) {
    if (co_await wait_or_shutdown(*options_.clock, kFileWatchPeriod, shutdown) == WaitEnd::shutdown) {
      halyn_core::log::info(kExecutorLogTarget, "file watch cancelled", {{"task_id", task.id}});
      break;
    }
    std::optional<std::uint64_t> current = file_hash(*options_.fs, task.watch_path);
    if (current == baseline) continue;
    baseline = current;
    add_unless_listed(executions, co_await run_occurrence(task, current));
    ++runs;
  }
  task.status = TaskStatus::completed;
  co_return executions;
}

}  // namespace halyn_scheduler
