// Where a waiting call learns what happened to its request.
//
// A `CallSlot` joins whoever ends a call (the receive loop with the reply,
// the deadline sweep, the writer that failed to send the request, the end of
// the connection) with the one coroutine that waits for it. Only the first
// outcome counts: a reply that races its deadline gives exactly one result.
//
// Thread-safety: `finish` may be called from any thread; one coroutine waits.
#pragma once

#include <utility>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/system_executor.hpp>

#include "halyn/proto/frame.hpp"

namespace halyn_daemon_client::detail {

struct CallOutcome {
  enum class Kind {
    reply,        // `reply` holds the daemon's answer
    closed,       // the connection ended; `detail` says why when known
    send_failed,  // the request could not be written; `detail` is the write error
    timed_out,    // the idle limit passed without a reply or a progress ping
    unreadable,   // a reply with this id arrived but its body could not be read; `detail` is the fault
  };
  Kind kind = Kind::closed;
  halyn_proto::Reply reply;
  std::string detail;
};

class CallSlot {
 public:
  // Records `outcome` unless one was recorded before, and wakes the waiter.
  void finish(CallOutcome outcome);

  // Completes once an outcome is recorded, on the waiter's own executor.
  template <class Token>
  auto async_wait(Token&& token) {
    return boost::asio::async_initiate<Token, void()>(
        [this](auto handler) {
          auto target = boost::asio::get_associated_executor(handler, boost::asio::system_executor());
          // Woken later by the link's thread, a waiter run by its blocked
          // caller is queued for that thread (one wake-up), a waiter on the
          // runtime's workers is handed to them, and one whose executor
          // dispatches on any thread that drives the runtime goes on right
          // there, the loop reading its next frame once it waits again or
          // ends. An outcome that was there before the wait never completes
          // inside it.
          wait([handler = std::move(handler), target](bool already) mutable {
            if (already) {
              boost::asio::defer(target, std::move(handler));
            } else {
              boost::asio::dispatch(target, std::move(handler));
            }
          });
        },
        token);
  }

  // The outcome, once `async_wait` completed.
  CallOutcome take();

 private:
  // `waiter` learns whether the outcome was there before it.
  void wait(std::move_only_function<void(bool)> waiter);

  std::mutex mutex_;
  std::optional<CallOutcome> outcome_;
  std::move_only_function<void(bool)> waiter_;
};

// `now + limit`, held at the clock's end instead of overflowing.
std::chrono::steady_clock::time_point deadline_after(std::chrono::nanoseconds limit);

}  // namespace halyn_daemon_client::detail
