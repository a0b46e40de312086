// Ending a spawned coroutine without one more trip through its executor.
//
// A coroutine started with `co_spawn` that ends before it ever waited would
// complete inside its own start, so Boost.Asio posts its completion to the
// executor instead: one more wake-up of a worker for a task that is already
// done. Where the completion is known to be harmless right there (a
// `detached` one, or one that only counts down), the task marks its thread
// of execution as already switched, and its end then runs in place.
//
// This rests on an internal of Boost.Asio (the thread's context-switch flag,
// reached through `boost::asio::detail::awaitable_thread_has_context_switched`,
// as of 1.81); it lives here, in one place, so that a Boost upgrade that
// changes it is mended once.
#pragma once

#include <boost/asio/awaitable.hpp>

namespace halyn_core {

// Awaited as the last statement of a coroutine spawned with `co_spawn`: the
// coroutine's completion handler then runs where the coroutine ends, never
// posted. Only for completions that may run on whichever thread ends the
// task.
inline boost::asio::awaitable<void> complete_in_place() {
  boost::asio::detail::awaitable_thread_has_context_switched switched;
  (co_await switched) = true;
}

}  // namespace halyn_core
