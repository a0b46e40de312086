// Racing two awaitables, the first to end winning, and joining several, on
// the runtime's workers.
//
// `first_of(a, b)` answers what Asio's `a || b` answers (a variant holding
// the value of the branch that ended first without an exception) and, like
// it, cancels the other branch and waits for it to end. Every race of this
// process goes through it: the bare operator is unsafe on the workers.
//
// Why: Asio's cancellation slots and signals are not thread-safe. A branch's
// cancellation must be emitted on the executor that runs the branch, one
// thing at a time. The operator spawns both branches on the caller's
// executor and, when one ends, emits the other's cancellation right there;
// on the workers' executor, which runs handlers on several threads in no
// order, that emission runs on one worker while the losing branch installs
// or clears its slot on another (a timer that fires just then, a branch that
// starts late because the race began off the workers). The emission then
// reaches a handler being destroyed: the loser's completion is lost, and the
// race, with whatever awaits it, never ends.
//
// What stays true: the race runs on a strand of its own over the caller's
// executor (or on the caller's strand, when it already runs on one), so
// both branches, each of their completions and every cancellation between
// them run one at a time there, whichever threads the operations behind
// them complete on. The caller resumes on its own
// executor. Work a branch spawns as a task of its own still runs on the
// executor it was spawned on.
//
// A branch ends early on cancellation only if what it awaits honours it:
// Asio's timers, sockets and channels do, and so do halyn-core's channel
// receive and lock waits. An awaitable that does not (a blocking-pool call,
// which must finish its job) makes the race wait for it.
//
// `when_all(a, b, ...)` answers what Asio's `a && b && ...` answers (a tuple
// of every branch's value, in argument order; the first exception cancels the
// others and is rethrown once they ended). The same holds for it: its
// branches run one at a time on a strand of their own.
//
// Thread-safety: as for any awaitable; call it from the coroutine that awaits it.
#pragma once

#include <chrono>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace halyn_core {

namespace internal {
using boost::asio::experimental::awaitable_operators::operator||;
using boost::asio::experimental::awaitable_operators::operator&&;
template <class A, class B>
using FirstOf = typename decltype(std::declval<boost::asio::awaitable<A>>() ||
                                  std::declval<boost::asio::awaitable<B>>())::value_type;
template <class... T>
using AllOf = typename decltype((... && std::declval<boost::asio::awaitable<T>>()))::value_type;

// Ends quietly when cancelled: the losing branch of a race throws nothing.
inline boost::asio::awaitable<void> sleep_on_executor(std::chrono::nanoseconds wait) {
  boost::asio::steady_timer clock(co_await boost::asio::this_coro::executor, wait);
  co_await clock.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}
}  // namespace internal

// The strand a race runs on: the caller's own when it already runs on one
// (a task of abort_on_drop_task.hpp), else a new one over its executor. On
// the caller's strand a cancellation of the caller reaches the race at
// once, where a new strand would be handed it later: by then a race that
// ended meanwhile is gone, and Asio's forwarded cancellation would touch
// what it freed.
inline boost::asio::any_io_executor race_strand(const boost::asio::any_io_executor& caller) {
  if (caller.target<boost::asio::strand<boost::asio::any_io_executor>>() != nullptr) return caller;
  return boost::asio::make_strand(caller);
}

template <class A, class B>
boost::asio::awaitable<internal::FirstOf<A, B>> first_of(boost::asio::awaitable<A> a, boost::asio::awaitable<B> b) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto strand = race_strand(co_await boost::asio::this_coro::executor);
  co_return co_await boost::asio::co_spawn(strand, std::move(a) || std::move(b), boost::asio::use_awaitable);
}

// `op`'s value, or none once `limit` passed first (`op` is then cancelled,
// and awaited, as the losing branch of `first_of`).
template <class T>
boost::asio::awaitable<std::optional<T>> within(std::chrono::nanoseconds limit, boost::asio::awaitable<T> op) {
  auto outcome = co_await first_of(std::move(op), internal::sleep_on_executor(limit));
  if (outcome.index() == 0) co_return std::optional<T>(std::move(std::get<0>(outcome)));
  // The sleep ends quietly when cancelled; a caller cancelled meanwhile is
  // told so, not that the limit passed.
  if ((co_await boost::asio::this_coro::cancellation_state).cancelled() != boost::asio::cancellation_type::none) {
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  }
  co_return std::nullopt;
}

template <class... T>
  requires(sizeof...(T) >= 2)
boost::asio::awaitable<internal::AllOf<T...>> when_all(boost::asio::awaitable<T>... branches) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto strand = race_strand(co_await boost::asio::this_coro::executor);
  co_return co_await boost::asio::co_spawn(strand, (... && std::move(branches)), boost::asio::use_awaitable);
}

}  // namespace halyn_core
