#include "python_call_queue.hpp"

#include "halyn/core/runtime.hpp"

namespace halyn_ffi_python {

PythonCallQueue::PythonCallQueue() : jobs_(std::make_shared<Jobs>()) {}

void PythonCallQueue::enqueue(std::move_only_function<void()> job) {
  bool start = false;
  {
    std::lock_guard lock(jobs_->mutex);
    jobs_->pending.push_back(std::move(job));
    start = !std::exchange(jobs_->served, true);
  }
  if (start) halyn_core::detail::post_blocking([jobs = jobs_] { serve(*jobs); });
}

void PythonCallQueue::serve(Jobs& jobs) {
  for (;;) {
    std::move_only_function<void()> job;
    {
      std::lock_guard lock(jobs.mutex);
      if (jobs.pending.empty()) {
        jobs.served = false;
        return;
      }
      job = std::move(jobs.pending.front());
      jobs.pending.pop_front();
    }
    // Never throws: a job hands its exception to its coroutine.
    job();
  }
}

}  // namespace halyn_ffi_python
