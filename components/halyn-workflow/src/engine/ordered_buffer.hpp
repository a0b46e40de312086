// The ordered buffer of the for-each step: many awaitables run with a bound
// on how many are unfinished at once, their answers kept in start order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "halyn/core/cancel_token.hpp"

namespace halyn_workflow::detail {

// Runs `make(i)` for every i below `count`, in index order, with at most
// `limit` (at least 1) unfinished at once, interleaved on a strand of the
// caller's executor; the next starts as soon as one ends. Answers once every
// started one has ended, their answers by index; an index that never
// started (none start once `cancel` is raised) has none. What one of them
// throws is rethrown after all have ended. `make`'s awaitables may borrow
// from the caller: none outlives this call.
template <class T, class Make>
boost::asio::awaitable<std::vector<std::optional<T>>> run_ordered(std::size_t count, std::size_t limit, Make& make,
                                                                  const halyn_core::CancelToken& cancel) {
  struct Finished {
    std::size_t index = 0;
    std::exception_ptr thrown;
    T value{};
  };
  auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, Finished)>;
  // Room for every answer, so that no ending awaitable waits for this loop.
  Channel finished(strand, count);
  std::vector<std::optional<T>> answers(count);
  std::exception_ptr thrown;
  std::size_t started = 0;
  std::size_t running = 0;
  auto start_next = [&] {
    const std::size_t i = started++;
    ++running;
    boost::asio::co_spawn(strand, make(i), [&finished, i](std::exception_ptr e, T value) {
      finished.try_send(boost::system::error_code{}, Finished{i, std::move(e), std::move(value)});
    });
  };
  limit = std::max<std::size_t>(limit, 1);
  while (started < count && running < limit && !cancel.is_cancelled()) start_next();
  while (running > 0) {
    auto [error, done] = co_await finished.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    // Nothing cancels this wait; should something, the started awaitables
    // still borrow from this frame, so it goes on waiting.
    if (error) continue;
    --running;
    if (done.thrown) {
      if (!thrown) thrown = done.thrown;
    } else {
      answers[done.index] = std::move(done.value);
    }
    if (started < count && !cancel.is_cancelled()) start_next();
  }
  if (thrown) std::rethrow_exception(thrown);
  co_return answers;
}

}  // namespace halyn_workflow::detail
