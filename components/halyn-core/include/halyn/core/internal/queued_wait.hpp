// The pieces shared by halyn-core's awaitables that queue a waiter until
// something else lets it go on (the channel's receive, the lock waits), so
// that each honours cancellation the same way.
//
// A waiter is queued as a `Wake`, called once under the lock of the object
// waited for: with no error when the waiter may go on, with
// `operation_aborted` when its wait was cancelled first. Either way it posts
// the coroutine's resumption to the coroutine's own executor, so no waiter
// runs inside another's critical section. Each wait carries a key, unique
// within its object, that its cancellation handler names: a cancellation
// that arrives once the wait was served (or after the coroutine waited
// again) finds no waiter with its key and does nothing, so a cancellation
// never takes away what was already handed to a waiter.
//
// The cancellation handler is installed before the waiter is queued, under
// the object's lock, so that neither a wake-up nor a cancellation can find
// the wait half set up. Emitting the cancellation is serialised with the
// wait by the caller's executor, as Asio requires of every slot: race such
// waits through `first_of` (first_of.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

namespace halyn_core::internal {

using Wake = std::move_only_function<void(boost::system::error_code)>;

// A wake that resumes `handler` (completing with one error_code) on `target`.
template <class Handler, class Executor>
Wake posting_wake(Handler handler, const Executor& target) {
  return [handler = std::move(handler), target](boost::system::error_code error) mutable {
    boost::asio::post(target, [handler = std::move(handler), error]() mutable { std::move(handler)(error); });
  };
}

// Calls `cancel()` for the kinds of cancellation that end a wait.
template <class Cancel>
struct CancelOnly {
  explicit CancelOnly(Cancel cancel) : cancel_(std::move(cancel)) {}
  void operator()(boost::asio::cancellation_type_t type) {
    using boost::asio::cancellation_type;
    if ((type & (cancellation_type::terminal | cancellation_type::partial | cancellation_type::total)) !=
        cancellation_type::none) {
      cancel_();
    }
  }
  Cancel cancel_;
};

// Installs `cancel()` as the handler of `handler`'s cancellation slot, when
// it has one, for the kinds of cancellation that end a wait.
template <class Handler, class Cancel>
void on_cancellation(const Handler& handler, Cancel cancel) {
  auto slot = boost::asio::get_associated_cancellation_slot(handler);
  if (!slot.is_connected()) return;
  slot.template emplace<CancelOnly<Cancel>>(std::move(cancel));
}


inline boost::system::error_code wait_aborted() { return boost::asio::error::operation_aborted; }

}  // namespace halyn_core::internal
