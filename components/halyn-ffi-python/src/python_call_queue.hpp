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
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "entry.hpp"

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
  using R = std::invoke_result_t<F&>;
  using Value = std::conditional_t<std::is_void_v<R>, bool, R>;
  auto executor = co_await boost::asio::this_coro::executor;
  auto initiate = [this, &fn, executor](auto handler) {
    enqueue([&fn, executor, handler = std::move(handler)]() mutable {
      std::exception_ptr error;
      std::optional<Value> value;
      try {
        if constexpr (std::is_void_v<R>) {
          detail::call_with_lock(fn);
          value.emplace(true);
        } else {
          value.emplace(detail::call_with_lock(fn));
        }
      } catch (...) {
        error = std::current_exception();
      }
      // The coroutine resumes on its own executor, never on the serving
      // thread, which goes on with the next call at once.
      auto target = boost::asio::get_associated_executor(handler, executor);
      boost::asio::post(target, [handler = std::move(handler), error, value = std::move(value)]() mutable {
        handler(error, std::move(value));
      });
    });
  };
  // `fn` stays alive in this frame until the handler resumes it.
  std::optional<Value> value =
      co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                           void(std::exception_ptr, std::optional<Value>)>(
          std::move(initiate), boost::asio::use_awaitable);
  if constexpr (!std::is_void_v<R>) co_return std::move(*value);
}

}  // namespace halyn_ffi_python
