#include "halyn/core/runtime.hpp"

#include <cxxabi.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "halyn/core/blocking_pool.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/runtime_io_thread.hpp"
#include "halyn/core/usable_cores.hpp"
#include "retrying_once.hpp"
#include "task_failures.hpp"

namespace halyn_core {
namespace {

constexpr std::string_view kLogTarget = "halyn_core::runtime";

// Workers only serve sockets, timers and short handlers: work that may hold
// a thread (the interpreter lock, synchronous I/O) goes to the blocking pool.
// One worker per core the process may use, so that a process held to two
// cores does not run four workers that take turns on them; two at least, so
// that one engine blocking a worker by mistake does not stop the runtime;
// four at most, since more would not serve more calls: every handler posted
// while a worker idles wakes one, so extra workers only add context switches
// to each hand-off (a daemon call from eight threads cost about 40% more CPU
// with eight workers, a level of a thousand quick Python tools 1.6x the
// wall time).
constexpr std::size_t kMinWorkers = 2;
constexpr std::size_t kMaxWorkers = 4;
// The blocking pool grows to this many threads, then queues.
constexpr std::size_t kMaxBlockingThreads = 512;
// An idle blocking thread exits after this long without work.
constexpr auto kBlockingKeepAlive = std::chrono::seconds(10);

thread_local bool drives_runtime = false;

void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

constexpr std::string_view kOnWorker = "a runtime worker";

struct BlockingPool {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::move_only_function<void()>> jobs;
  std::size_t threads = 0;
  std::size_t idle = 0;
};

// Never destroyed: detached pool threads may still use it during exit.
BlockingPool& blocking_pool() {
  static BlockingPool* pool = new BlockingPool;
  return *pool;
}

void blocking_thread_main() {
  drives_runtime = true;
  name_thread("halyn-rt-block");
  BlockingPool& pool = blocking_pool();
  std::unique_lock lock(pool.mutex);
  for (;;) {
    ++pool.idle;
    bool has_job = pool.wake.wait_for(lock, kBlockingKeepAlive, [&] { return !pool.jobs.empty(); });
    --pool.idle;
    if (!has_job) {
      --pool.threads;
      return;
    }
    auto job = std::move(pool.jobs.front());
    pool.jobs.pop_front();
    lock.unlock();
    try {
      job();
    } catch (abi::__forced_unwind&) {
      // Thread cancellation (a job that waited for a finalising interpreter
      // ends its thread this way) must unwind on.
      lock.lock();
      --pool.threads;
      throw;
    } catch (const std::exception& e) {
      log::error(kLogTarget, "blocking job failed", {{"error", e.what()}});
    } catch (...) {
      log::error(kLogTarget, "blocking job failed", {{"error", "unknown exception"}});
    }
    lock.lock();
  }
}

// Set once, by `stop_runtime`.
std::atomic<bool> runtime_stopped{false};

}  // namespace

struct detail::RuntimeWorkers {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_running{io.get_executor()};
  std::vector<std::thread> threads;
  // Workers still inside `run`, for `stop_runtime` to wait on.
  std::mutex running_mutex;
  std::condition_variable left;
  std::size_t running = 0;

  void run() {
    drives_runtime = true;
    name_thread("halyn-rt-worker");
    // A handler that throws must not take a worker away from the pool.
    run_logging_failures(io, kOnWorker);
    leave();
  }

  // Counts a thread that runs a worker's handler in, unless the runtime
  // stopped: under the mutex, so that `stop_runtime` either sees it running
  // or is seen to have stopped.
  bool enter() {
    std::lock_guard lock(running_mutex);
    if (runtime_stopped.load()) return false;
    ++running;
    return true;
  }

  void leave() {
    std::lock_guard lock(running_mutex);
    --running;
    left.notify_all();
  }

  void start(std::size_t count) {
    try {
      for (std::size_t i = 0; i < count; ++i) {
        {
          std::lock_guard lock(running_mutex);
          ++running;
        }
        threads.emplace_back([this] { run(); });
      }
    } catch (...) {
      keep_running.reset();
      io.stop();
      for (auto& t : threads) t.join();
      throw;
    }
  }
};

AsyncRuntime::AsyncRuntime(std::unique_ptr<detail::RuntimeWorkers> workers) : workers_(std::move(workers)) {}

AsyncRuntime::~AsyncRuntime() = default;

boost::asio::any_io_executor AsyncRuntime::executor() { return workers_->io.get_executor(); }

std::size_t AsyncRuntime::worker_count() const { return workers_->threads.size(); }

namespace {
RetryingOnce<AsyncRuntime>& runtime_cell() {
  static RetryingOnce<AsyncRuntime> cell;
  return cell;
}
}  // namespace

AsyncRuntime& runtime() {
  return runtime_cell().get([] {
    try {
      auto workers = std::make_unique<detail::RuntimeWorkers>();
      workers->start(std::clamp(usable_cores(default_file_system()), kMinWorkers, kMaxWorkers));
      return new AsyncRuntime(std::move(workers));
    } catch (const std::exception& e) {
      throw std::runtime_error(make_error(RuntimeErrc::unavailable, e.what()).message);
    }
  });
}

Result<void, RuntimeError> start_runtime() {
  if (runtime_stopped.load()) return fail(RuntimeErrc::stopped);
  try {
    runtime();
    return {};
  } catch (const std::exception& e) {
    // Already worded by runtime().
    return std::unexpected(RuntimeError(RuntimeErrc::unavailable, e.what()));
  }
}

bool driving_runtime() { return drives_runtime; }

void stop_runtime(std::chrono::milliseconds limit) {
  if (runtime_stopped.exchange(true)) return;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  AsyncRuntime* rt = runtime_cell().built();
  if (rt != nullptr) rt->workers_->io.stop();
  detail::stop_io_threads(limit);
  if (rt == nullptr) return;
  detail::RuntimeWorkers& workers = *rt->workers_;
  std::unique_lock lock(workers.running_mutex);
  bool all_left = workers.left.wait_until(lock, deadline, [&] { return workers.running == 0; });
  lock.unlock();
  // A worker still inside its handler after `limit` is left to the exit.
  for (auto& thread : workers.threads) all_left ? thread.join() : thread.detach();
}

namespace detail {

DrivingScope::DrivingScope() {
  if (drives_runtime) {
    throw std::logic_error(std::string(error_format(RuntimeErrc::reentry)));
  }
  drives_runtime = true;
}

DrivingScope::~DrivingScope() { drives_runtime = false; }

void throw_if_runtime_stopped() {
  if (runtime_stopped.load()) throw std::runtime_error(std::string(error_format(RuntimeErrc::stopped)));
}

// The futex calls are made directly: the standard wait spins and yields the
// processor before it sleeps, which on a busy machine costs more switches
// than the one sleep it tries to save.
static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free,
              "the futex calls need the atomic to be a plain int");

namespace {

void futex_wait(std::atomic<int>& word, int seen) {
  ::syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

// Waking only names the address: it reads nothing from it.
void futex_wake(std::atomic<int>& word) {
  ::syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

void Completion::signal() {
  state_.store(1, std::memory_order_release);
  // The waiter may destroy the object once it sees the store.
  futex_wake(state_);
}

void Completion::wait() {
  while (state_.load(std::memory_order_acquire) == 0) futex_wait(state_, 0);
}

namespace {

thread_local const CallerQueue* running_queue = nullptr;

// A thread still waiting in block_on when the runtime stops waits for good,
// as it would for workers that never come back.
[[noreturn]] void wait_for_good() {
  Completion never;
  for (;;) never.wait();
}

void run_job(std::move_only_function<void()>& job) {
  // A handler that throws must not end the caller's wait.
  try {
    job();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    detail::log_task_failure("a thread inside block_on");
  }
}

}  // namespace

bool CallerQueue::runs_here() const noexcept { return running_queue == this; }

boost::asio::execution_context& CallerQueue::context() const {
  return boost::asio::query(runtime_, boost::asio::execution::context);
}

void CallerQueue::push(std::move_only_function<void()> job, bool may_run_now) {
  std::unique_lock lock(mutex_);
  if (!open_) {
    lock.unlock();
    hand_to_runtime(std::move(job), may_run_now);
    return;
  }
  jobs_.push_back(std::move(job));
  if (!std::exchange(sleeping_, false)) return;
  wakes_.fetch_add(1, std::memory_order_relaxed);
  lock.unlock();
  futex_wake(wakes_);
}

void CallerQueue::run_until(const bool& done) {
  running_queue = this;
  // Vectors, not deques: an empty deque already costs two allocations, and
  // every blocking call makes a queue. The two swap their storage.
  std::vector<std::move_only_function<void()>> batch;
  std::size_t next = 0;  // the first job of `batch` not run yet
  while (!done) {
    if (next == batch.size()) {
      batch.clear();
      next = 0;
      std::unique_lock lock(mutex_);
      if (jobs_.empty()) {
        sleeping_ = true;
        const int seen = wakes_.load(std::memory_order_relaxed);
        lock.unlock();
        futex_wait(wakes_, seen);
        continue;
      }
      sleeping_ = false;
      batch.swap(jobs_);
    }
    if (runtime_stopped.load()) wait_for_good();
    auto job = std::move(batch[next++]);
    run_job(job);
  }
  running_queue = nullptr;
  // Jobs taken but not run come before those still queued.
  {
    std::lock_guard lock(mutex_);
    open_ = false;
    for (auto& job : jobs_) batch.push_back(std::move(job));
    jobs_.clear();
  }
  for (; next < batch.size(); ++next) hand_to_runtime(std::move(batch[next]), false);
}

void CallerQueue::hand_to_runtime(std::move_only_function<void()> job, bool may_run_now) {
  if (may_run_now) {
    runtime_.execute(std::move(job));
  } else {
    boost::asio::require(runtime_, boost::asio::execution::blocking.never).execute(std::move(job));
  }
}

std::size_t blocking_thread_limit() { return kMaxBlockingThreads; }

void post_blocking(std::move_only_function<void()> job) noexcept {
  BlockingPool& pool = blocking_pool();
  std::unique_lock lock(pool.mutex);
  pool.jobs.push_back(std::move(job));
  if (pool.jobs.size() <= pool.idle || pool.threads >= kMaxBlockingThreads) {
    pool.wake.notify_one();
    return;
  }
  try {
    std::thread(blocking_thread_main).detach();
    ++pool.threads;
    return;
  } catch (const std::exception& e) {
    log::warn(kLogTarget, "starting a blocking thread failed", {{"error", e.what()}});
  }
  if (pool.threads > 0) return;  // a running thread will take the job
  // No thread at all: run the job here rather than leave it queued forever.
  auto inline_job = std::move(pool.jobs.back());
  pool.jobs.pop_back();
  lock.unlock();
  try {
    inline_job();
  } catch (...) {
  }
}

bool run_as_worker(std::move_only_function<void()>& handler) {
  AsyncRuntime* rt = runtime_cell().built();
  if (rt == nullptr || !rt->workers_->enter()) return false;
  struct Leave {
    RuntimeWorkers& workers;
    ~Leave() { workers.leave(); }
  } leave{*rt->workers_};
  try {
    handler();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    log_task_failure(kOnWorker);
  }
  return true;
}

void log_task_failure(std::string_view where) {
  const std::string message = "task failed on " + std::string(where);
  try {
    throw;
  } catch (const std::exception& e) {
    log::error(kLogTarget, message, {{"error", e.what()}});
  } catch (...) {
    log::error(kLogTarget, message, {{"error", "unknown exception"}});
  }
}

void run_logging_failures(boost::asio::io_context& io, std::string_view where) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      log_task_failure(where);
    }
  }
}

}  // namespace detail

}  // namespace halyn_core
