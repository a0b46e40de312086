#include "machinery/python_call_queue.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/defer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "halyn/core/blocking_pool.hpp"
#include "halyn/core/runtime.hpp"
#include "machinery/interpreter_lock.hpp"

namespace halyn_ffi_python {

struct detail::QueuedCalls : std::enable_shared_from_this<QueuedCalls> {
  explicit QueuedCalls(std::size_t limit) : max_in_flight(limit) {}

  const std::size_t max_in_flight;
  std::mutex mutex;
  std::deque<std::move_only_function<void()>> pending;
  // Threads serving `pending`, those sent for included.
  std::size_t serving = 0;
  // Serving threads inside a call.
  std::size_t in_call = 0;
  // Calls that returned: the progress that the watcher and a thread sent for
  // look for.
  std::uint64_t returned = 0;
  // A thread sent for beside others that has not yet taken the interpreter
  // lock, and `returned` when it was sent for.
  bool helper_on_its_way = false;
  std::uint64_t returned_when_sent = 0;
  // Whether the watcher looks again, `returned` at its last look, and how
  // long it waits between two. The timer is built on the first look, and
  // touched under `mutex` only.
  bool watching = false;
  std::chrono::microseconds grace = PythonCallQueue::kStallGrace;
  std::uint64_t returned_at_look = 0;
  std::optional<boost::asio::steady_timer> watch;
  // Continuations of served calls waiting for the one task, posted to
  // `done_on`, that resumes them all: a worker is woken once for them, not
  // once per call. `done_on` stays set until that task found `done` empty.
  std::vector<std::move_only_function<void()>> done;
  std::optional<boost::asio::any_io_executor> done_on;
  // Tasks resuming callers together, posted and not yet ended.
  std::size_t resuming = 0;
};

namespace {

using Calls = detail::QueuedCalls;
// A caller's continuation and the executor it was meant for.
using Resumption = std::pair<boost::asio::any_io_executor, std::move_only_function<void()>>;

// The default bound on the threads serving one queue.
constexpr std::size_t kMinInFlight = 64;

// What one serving thread keeps to itself, while it serves `calls`.
struct Server {
  Calls& calls;
  // Whether this thread counts in `in_call`.
  bool in_call = false;
  // While it runs a call: whether the call's caller may be resumed right
  // here, and that caller once it may.
  bool may_resume_here = false;
  std::optional<Resumption> resume_here;
};

thread_local bool serving_with_lock = false;
thread_local Server* current_server = nullptr;

// Whether `target` is the runtime's worker pool itself: a caller bound to a
// strand (or to another context) must be resumed through it.
bool is_worker_pool(const boost::asio::any_io_executor& target) {
  using Pool = boost::asio::io_context::executor_type;
  const Pool* pool = target.target<Pool>();
  return pool != nullptr && *pool == *halyn_core::runtime().executor().target<Pool>();
}

// Whether the calling thread is one of the runtime's workers, running one of
// its handlers.
bool on_worker_pool() {
  using Pool = boost::asio::io_context::executor_type;
  return halyn_core::runtime().executor().target<Pool>()->running_in_this_thread();
}

void serve(const std::shared_ptr<Calls>& calls, bool helper);

void start_server(const std::shared_ptr<Calls>& calls, bool helper) {
  halyn_core::detail::post_blocking([calls, helper] { serve(calls, helper); });
}

// Sends for one more serving thread, beside threads whose calls made no
// progress, unless one is on its way or the bound is reached. Needs `mutex`;
// true when the caller is to start it.
bool send_for_helper(Calls& calls) {
  if (calls.helper_on_its_way || calls.serving >= calls.max_in_flight) return false;
  calls.helper_on_its_way = true;
  calls.returned_when_sent = calls.returned;
  ++calls.serving;
  return true;
}

void arm_watch(const std::shared_ptr<Calls>& calls);

void look(const std::shared_ptr<Calls>& calls) {
  bool send = false;
  {
    std::lock_guard lock(calls->mutex);
    if (calls->pending.empty()) {
      calls->watching = false;
      return;
    }
    if (calls->in_call > 0 && calls->returned == calls->returned_at_look) send = send_for_helper(*calls);
    calls->returned_at_look = calls->returned;
    arm_watch(calls);
  }
  if (send) start_server(calls, true);
}

// Starts the watcher unless it watches already: calls wait behind a call in
// flight. Needs `mutex`.
void start_watching(Calls& calls) {
  if (calls.watching) return;
  calls.watching = true;
  calls.returned_at_look = calls.returned;
  arm_watch(calls.shared_from_this());
}

// Needs `mutex`.
void arm_watch(const std::shared_ptr<Calls>& calls) {
  if (!calls->watch) calls->watch.emplace(halyn_core::runtime().executor());
  calls->watch->expires_after(calls->grace);
  // Never cancelled: the look ends the watch itself once nothing waits.
  calls->watch->async_wait([calls](const boost::system::error_code&) { look(calls); });
}

// Counts the call this thread ran as returned. Needs `mutex`.
void count_returned(Server& server) {
  if (!std::exchange(server.in_call, false)) return;
  --server.calls.in_call;
  ++server.calls.returned;
}

// The next queued job, once the one this thread ran before (if any) is
// counted returned; none, with the thread counted out, when the queue is dry.
// A thread sent for beside others calls it first with `helper` set, holding
// the interpreter lock. When a call returned since it was sent for, the
// threads in flight are making progress and it leaves at once, unless they
// all left meanwhile with calls still queued: those were queued while it was
// on its way and counted serving, so no thread was sent for them, and it
// stays to serve them. Otherwise the threads in flight gave the lock back
// inside their calls, and the queue's calls are known to wait.
std::optional<std::move_only_function<void()>> next_job(Server& server, bool helper = false) {
  Calls& calls = server.calls;
  std::lock_guard lock(calls.mutex);
  count_returned(server);
  if (helper) {
    calls.helper_on_its_way = false;
    if (calls.returned == calls.returned_when_sent) {
      calls.grace = PythonCallQueue::kWaitingCallsGrace;
    } else if (calls.serving > 1 || calls.pending.empty()) {
      --calls.serving;
      return std::nullopt;
    }
    // Progress was made, but the threads it was sent beside have left since:
    // calls queued meanwhile saw this thread counted and sent for no other,
    // so it serves them as the first thread would.
  }
  if (calls.pending.empty()) {
    --calls.serving;
    return std::nullopt;
  }
  auto job = std::move(calls.pending.front());
  calls.pending.pop_front();
  server.in_call = true;
  ++calls.in_call;
  if (!calls.pending.empty()) start_watching(calls);
  return job;
}

// Serves the queued calls with the interpreter lock held until the queue runs
// dry (true), a caller is to be resumed here (true, with `resume` set) or
// Python refuses calls (false). Once the queue ran dry another thread may
// serve it: only `resume` tells this one what is left to do.
bool serve_batch(Server& server, bool helper, std::optional<Resumption>& resume) {
  // Jobs never throw: each hands its exception to its coroutine.
  bool served = serve_with_interpreter_lock([&server, &helper, &resume] {
    auto job = next_job(server, std::exchange(helper, false));
    if (!job) return false;
    serving_with_lock = true;
    server.may_resume_here = true;
    (*job)();
    server.may_resume_here = false;
    serving_with_lock = false;
    if (!server.resume_here) return true;
    resume = std::exchange(server.resume_here, std::nullopt);
    std::lock_guard lock(server.calls.mutex);
    count_returned(server);
    return false;
  });
  if (helper) {
    // Refused before it took the lock: it is no longer on its way.
    std::lock_guard lock(server.calls.mutex);
    server.calls.helper_on_its_way = false;
  }
  return served;
}

void serve(const std::shared_ptr<Calls>& calls, bool helper) {
  Server server{*calls};
  current_server = &server;
  for (;;) {
    std::optional<Resumption> resume;
    if (!serve_batch(server, std::exchange(helper, false), resume)) break;
    if (!resume) {
      current_server = nullptr;
      return;
    }
    // The thread stays counted serving meanwhile, so the caller's next call
    // waits for this thread instead of waking another.
    auto& [target, continuation] = *resume;
    if (!halyn_core::detail::run_as_worker(continuation)) boost::asio::post(target, std::move(continuation));
  }
  // Python refuses calls: each job still queued answers the refusal.
  while (auto job = next_job(server)) (*job)();
  current_server = nullptr;
}

void resume_done(const std::shared_ptr<Calls>& calls, const boost::asio::any_io_executor& target) {
  struct Resumed {
    Calls& calls;
    ~Resumed() {
      std::lock_guard lock(calls.mutex);
      --calls.resuming;
    }
  } resumed{*calls};
  // Calls served while this task resumes their callers join it instead of
  // sending for another worker: callers resumed side by side would only
  // queue for the locks they take next, each hand-off a wake-up.
  for (;;) {
    std::vector<std::move_only_function<void()>> done;
    {
      std::lock_guard lock(calls->mutex);
      done.swap(calls->done);
      if (done.empty()) {
        calls->done_on.reset();
        return;
      }
    }
    for (std::size_t i = 0; i < done.size(); ++i) {
      try {
        done[i]();
      } catch (...) {
        // As if each had been posted alone: the failure reaches the worker,
        // and the others still resume, the later ones by a task of their own.
        for (++i; i < done.size(); ++i) boost::asio::post(target, std::move(done[i]));
        {
          std::lock_guard lock(calls->mutex);
          ++calls->resuming;
        }
        boost::asio::post(target, [calls, target] { resume_done(calls, target); });
        throw;
      }
    }
  }
}

}  // namespace

bool detail::serving_python_calls() { return serving_with_lock; }

void detail::hand_back(QueuedCalls& calls, const boost::asio::any_io_executor& target,
                       std::move_only_function<void()> continuation) {
  Server* server = current_server;
  {
    std::lock_guard lock(calls.mutex);
    // Concurrent callers are rather resumed together on a worker: a caller
    // resumed here would run beside them, and its task's end would wake a
    // worker anyway.
    if (server != nullptr && &server->calls == &calls && server->may_resume_here && calls.pending.empty() &&
        calls.resuming == 0 && is_worker_pool(target)) {
      server->resume_here.emplace(target, std::move(continuation));
      return;
    }
    if (!calls.done_on) {
      calls.done_on = target;
      ++calls.resuming;
      boost::asio::post(target, [calls = calls.shared_from_this(), target] { resume_done(calls, target); });
    }
    if (*calls.done_on == target) {
      calls.done.push_back(std::move(continuation));
      return;
    }
  }
  boost::asio::post(target, std::move(continuation));
}

PythonCallQueue::PythonCallQueue(Options options)
    : calls_(std::make_shared<detail::QueuedCalls>(
          options.max_in_flight != 0 ? options.max_in_flight
                                     : std::max(kMinInFlight, halyn_core::detail::blocking_thread_limit()))) {}

void PythonCallQueue::enqueue(std::move_only_function<void()> job) {
  bool start = false;
  {
    std::lock_guard lock(calls_->mutex);
    calls_->pending.push_back(std::move(job));
    if (calls_->serving == 0) {
      calls_->serving = 1;
      start = true;
    } else if (calls_->in_call > 0) {
      start_watching(*calls_);
    }
  }
  if (!start) return;
  // A worker may be starting many callers in one go (the actions of a
  // concurrent level): the serving thread is sent for once the worker is
  // through, so that it finds their calls queued and serves them in one
  // batch, instead of running dry behind each and waiting to be woken again.
  // A continuation of the worker's own handler, it wakes no other worker.
  if (on_worker_pool()) {
    boost::asio::defer(halyn_core::runtime().executor(), [calls = calls_] { start_server(calls, false); });
    return;
  }
  start_server(calls_, false);
}

}  // namespace halyn_ffi_python
