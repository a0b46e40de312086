#include "halyn/core/clock.hpp"

#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace halyn_core {
namespace {

class SteadyClock final : public MonotonicClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  boost::asio::awaitable<void> sleep_for(std::chrono::nanoseconds duration) override {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
};

class SystemClock final : public WallClock {
 public:
  time_point now() const override { return std::chrono::system_clock::now(); }
};

}  // namespace

MonotonicClock& steady_clock_source() {
  static SteadyClock clock;
  return clock;
}

void sleep_blocking(MonotonicClock& clock, std::chrono::nanoseconds duration) {
  boost::asio::io_context loop;
  std::exception_ptr failure;
  boost::asio::co_spawn(loop, clock.sleep_for(duration), [&failure](std::exception_ptr e) { failure = e; });
  loop.run();
  if (failure) std::rethrow_exception(failure);
}

WallClock& system_clock_source() {
  static SystemClock clock;
  return clock;
}

}  // namespace halyn_core
