// One queue of calls into Python, shared by tasks that call Python often and
// at once (the actions of one proposal run).
//
// Calls are served in the order they arrive, one at a time, by a single
// blocking-pool thread that takes the interpreter lock for each call and
// goes back to the pool when the queue runs dry. Waiting calls hold no thread:
// without the queue each would hold a pool thread of its own, blocked on the
// interpreter lock that serialises them anyway, and a level of a thousand
// concurrent actions would start hundreds of threads. A call that blocks
// (a sleeping tool) therefore delays the calls queued behind it.
//
// Thread-safety: `call` from any runtime task. The queue may be destroyed
// while a call is still being served: the serving thread keeps what it needs.
#pragma once

#include <pybind11/pybind11.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "entry.hpp"
#include "halyn/core/runtime.hpp"

namespace halyn_ffi_python {

class PythonCallQueue {
 public:
  PythonCallQueue();

  // As `call_python`: runs `fn` with the interpreter lock held, after the
  // calls queued before it, and resumes the awaiting coroutine on its own
  // executor with fn's value or exception.
  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F&>> call(F fn);

 private:
  struct Jobs {
    std::mutex mutex;
    std::deque<std::move_only_function<void()>> pending;
    // Whether a pool thread is serving `pending`.
    bool served = false;
  };

  void enqueue(std::move_only_function<void()> job);
  static void serve(Jobs& jobs);

  std::shared_ptr<Jobs> jobs_;
};

template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> PythonCallQueue::call(F fn) {
  co_return co_await halyn_core::detail::run_posted([&fn] { return detail::call_with_lock(fn); },
                                                    [this](std::move_only_function<void()> job) {
                                                      enqueue(std::move(job));
                                                    });
}

}  // namespace halyn_ffi_python
