#include "python_call_queue.hpp"

#include <cstddef>

#include <boost/asio/defer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "halyn/core/runtime.hpp"
#include "interpreter_lock.hpp"

namespace halyn_ffi_python {
namespace {

thread_local bool serving_with_lock = false;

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

}  // namespace

bool detail::serving_python_calls() { return serving_with_lock; }

PythonCallQueue::PythonCallQueue() : jobs_(std::make_shared<Jobs>()) {}

void PythonCallQueue::enqueue(std::move_only_function<void()> job) {
  bool start = false;
  {
    std::lock_guard lock(jobs_->mutex);
    jobs_->pending.push_back(std::move(job));
    start = !std::exchange(jobs_->served, true);
  }
  if (!start) return;
  auto serve_on_pool = [jobs = jobs_] { halyn_core::detail::post_blocking([jobs] { serve(*jobs); }); };
  // A worker may be starting many callers in one go (the actions of a
  // concurrent level): the serving thread is sent for once the worker is
  // through, so that it finds their calls queued and serves them in one
  // batch, instead of running dry behind each and waiting to be woken again.
  // A continuation of the worker's own handler, it wakes no other worker.
  if (on_worker_pool()) {
    boost::asio::defer(halyn_core::runtime().executor(), std::move(serve_on_pool));
    return;
  }
  serve_on_pool();
}

void PythonCallQueue::hand_back(Jobs& jobs, const boost::asio::any_io_executor& target,
                                std::move_only_function<void()> continuation) {
  {
    std::lock_guard lock(jobs.mutex);
    // Concurrent callers are rather resumed together on a worker: a caller
    // resumed here would run beside them, and its task's end would wake a
    // worker anyway.
    if (jobs.may_resume_here && jobs.pending.empty() && jobs.resuming == 0 && is_worker_pool(target)) {
      jobs.resume_here.emplace(target, std::move(continuation));
      return;
    }
    if (!jobs.done_on) {
      jobs.done_on = target;
      ++jobs.resuming;
      boost::asio::post(target, [jobs = jobs.shared_from_this(), target] { resume_done(jobs, target); });
    }
    if (*jobs.done_on == target) {
      jobs.done.push_back(std::move(continuation));
      return;
    }
  }
  boost::asio::post(target, std::move(continuation));
}

void PythonCallQueue::resume_done(const std::shared_ptr<Jobs>& jobs, const boost::asio::any_io_executor& target) {
  struct Resumed {
    Jobs& jobs;
    ~Resumed() {
      std::lock_guard lock(jobs.mutex);
      --jobs.resuming;
    }
  } resumed{*jobs};
  // Calls served while this task resumes their callers join it instead of
  // sending for another worker: callers resumed side by side would only
  // queue for the locks they take next, each hand-off a wake-up.
  for (;;) {
    std::vector<std::move_only_function<void()>> done;
    {
      std::lock_guard lock(jobs->mutex);
      done.swap(jobs->done);
      if (done.empty()) {
        jobs->done_on.reset();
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
          std::lock_guard lock(jobs->mutex);
          ++jobs->resuming;
        }
        boost::asio::post(target, [jobs, target] { resume_done(jobs, target); });
        throw;
      }
    }
  }
}

std::optional<std::move_only_function<void()>> PythonCallQueue::next_job(Jobs& jobs) {
  std::lock_guard lock(jobs.mutex);
  if (jobs.pending.empty()) {
    jobs.served = false;
    return std::nullopt;
  }
  auto job = std::move(jobs.pending.front());
  jobs.pending.pop_front();
  return job;
}

bool PythonCallQueue::serve_batch(Jobs& jobs, std::optional<Resumption>& resume) {
  // Jobs never throw: each hands its exception to its coroutine.
  return serve_with_interpreter_lock([&jobs, &resume] {
    auto job = next_job(jobs);
    if (!job) return false;
    serving_with_lock = true;
    jobs.may_resume_here = true;
    (*job)();
    jobs.may_resume_here = false;
    serving_with_lock = false;
    if (!jobs.resume_here) return true;
    resume = std::exchange(jobs.resume_here, std::nullopt);
    return false;
  });
}

void PythonCallQueue::serve(Jobs& jobs) {
  for (;;) {
    std::optional<Resumption> resume;
    if (!serve_batch(jobs, resume)) break;
    if (!resume) return;
    // The queue stays marked served meanwhile, so the caller's next call
    // waits for this thread instead of waking another.
    auto& [target, continuation] = *resume;
    if (!halyn_core::detail::run_as_worker(continuation)) boost::asio::post(target, std::move(continuation));
  }
  // Python refuses calls: each job still queued answers the refusal.
  while (auto job = next_job(jobs)) (*job)();
}

}  // namespace halyn_ffi_python
